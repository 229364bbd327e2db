/* kelDC: lzss functions and records. Included by keldc.h; include that header, not this one. */
#ifndef KELDC_LZSS_H
#define KELDC_LZSS_H

#ifndef KELDC_H
#include "../keldc.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KELDC_LZSS_H */
