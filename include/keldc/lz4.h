/* kelDC: lz4 functions and records. Included by keldc.h; include that header, not this one. */
#ifndef KELDC_LZ4_H
#define KELDC_LZ4_H

#ifndef KELDC_H
#include "../keldc.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KELDC_LZ4_H */
