/* kelDC: bzip2_entropy functions and records. Included by keldc.h; include that header, not this one. */
#ifndef KELDC_BZIP2_ENTROPY_H
#define KELDC_BZIP2_ENTROPY_H

#ifndef KELDC_H
#include "../keldc.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KELDC_BZIP2_ENTROPY_H */
