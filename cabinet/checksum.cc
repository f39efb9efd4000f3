/*
 * Block checksum that ReadDataBlock chains over a block's data and then its header fields, with
 * the first result seeding the second.
 */
#include "cabinet/cab_format.h"

uint32_t CabChecksum(const void* bytes, uint32_t n, uint32_t seed) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint32_t c = seed;
  uint32_t groups = n / 4;
  while (groups-- > 0) {
    c ^= GetLe32(p);
    p += 4;
  }
  uint32_t tail = 0;
  // For n = 7, bytes 4 to 6 give p[0] << 16 | p[1] << 8 | p[2].
  switch (n & 3) {
    case 3:
      tail = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
      break;
    case 2:
      tail = static_cast<uint32_t>(p[0]) << 8 | p[1];
      break;
    case 1:
      tail = p[0];
      break;
    default:
      break;
  }
  return c ^ tail;
}
