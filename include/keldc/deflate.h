/* kelDC: deflate functions and records. Included by keldc.h; include that header, not this one. */
#ifndef KELDC_DEFLATE_H
#define KELDC_DEFLATE_H

#ifndef KELDC_H
#include "../keldc.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KELDC_DEFLATE_H */
