/* kelDC: lzo functions and records. Included by keldc.h; include that header, not this one. */
#ifndef KELDC_LZO_H
#define KELDC_LZO_H

#ifndef KELDC_H
#include "../keldc.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KELDC_LZO_H */
