/* Compiled as C99 with warnings as errors: the public header must stay valid C. */
#include "keldc.h"

int keldc_header_c_probe(void);
int keldc_header_c_probe(void)
{
    const KelLibraryVersion* v = keldcGetLibVersion();
    KelResult r = kelOk;
    return v->versionMajor + (int)r;
}
