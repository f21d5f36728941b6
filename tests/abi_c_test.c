/* The contract header compiles as C. */
#include "kestrel_host_abi.h"

int kestrel_abi_c_sizes(void) { return (int)(sizeof(KhHostRecord) + sizeof(KhNodeCommandRecord)); }
