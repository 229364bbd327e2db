/* kelDC: zfp functions and records. Included by keldc.h; include that header, not this one. */
#ifndef KELDC_ZFP_H
#define KELDC_ZFP_H

#ifndef KELDC_H
#include "../keldc.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KELDC_ZFP_H */
