// Test-only: a frozen copy of the MSZIP table builder as it stood before its
// root codes were placed by a loop of their own, in namespace
// mszip_table_previous, so that a test can compare every slot, status and
// width the two give. Never linked into the program.
#ifndef TESTS_DECODERS_MSZIP_MSZIP_TABLE_PREVIOUS_H_
#define TESTS_DECODERS_MSZIP_MSZIP_TABLE_PREVIOUS_H_

#include <cstdint>

#include "decoders/mszip/mszip_internal.h"

namespace mszip_table_previous {

MszipTableStatus BuildCodeTable(const uint8_t* lengths, uint32_t n, uint32_t s,
                                const uint16_t* bases, const uint8_t* extras, uint32_t baseCount,
                                uint32_t extraCount, CodeTableEntry* space, uint32_t spaceSlots,
                                int* width);

}  // namespace mszip_table_previous

#endif  // TESTS_DECODERS_MSZIP_MSZIP_TABLE_PREVIOUS_H_
