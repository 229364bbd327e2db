/* A program that uses the installed library the way an application does. */
#include <keldc.h>
#include <stdio.h>
#include <string.h>

int main(void)
{
    const KelLibraryVersion* v = keldcGetLibVersion();
    if (v == NULL || v->versionMajor != 2021 || strcmp(v->nameText, "kelDC SSE4.2 (p8)") != 0) {
        fprintf(stderr, "unexpected version record\n");
        return 1;
    }
    printf("%s %s\n", v->nameText, v->versionText);
    return 0;
}
