// The contract header compiles as C++ and as C, with the same layouts.
#include "kestrel_host_abi.h"

#include <gtest/gtest.h>

extern "C" int kestrel_abi_c_sizes(void);

TEST(Contract, LayoutsAgreeBetweenCAndCxx) {
    EXPECT_EQ(kestrel_abi_c_sizes(), static_cast<int>(sizeof(KhHostRecord) + sizeof(KhNodeCommandRecord)));
    EXPECT_EQ(offsetof(KhHostRecord, api_version), 0u);
    EXPECT_EQ(sizeof(KhNodeCommandRecord), 48u);
    EXPECT_EQ(sizeof(KhNodeUpdateRecord), 24u);
}
