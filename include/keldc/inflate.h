/* kelDC: inflate functions and records. Included by keldc.h; include that header, not this one. */
#ifndef KELDC_INFLATE_H
#define KELDC_INFLATE_H

#ifndef KELDC_H
#include "../keldc.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KELDC_INFLATE_H */
