// On-disk layout of a version 1.3 cabinet: structure sizes, field offsets,
// flag values, little-endian accessors and the format's checksum.
//
// All integers are unsigned little-endian. Offsets below are relative to the
// start of their structure.
#ifndef CABINET_CAB_FORMAT_H_
#define CABINET_CAB_FORMAT_H_

#include <cstdint>

enum : uint32_t { CAB_SIGNATURE = 0x4643534D };  // "MSCF"
enum { CAB_VERSION = 0x0103 };

enum {
  CFHEADER_SIZE = 36,
  CFHEADER_RESERVE_SIZES = 4,
  CFFOLDER_FIXED_SIZE = 8,
  CFFILE_FIXED_SIZE = 16,
  CFDATA_FIXED_SIZE = 8,
  CAB_NAME_READ = 256,  // a name is read with one read of this many bytes
};

// CFHEADER fields.
enum {
  HDR_SIGNATURE = 0,
  HDR_CB_CABINET = 8,
  HDR_COFF_FILES = 16,
  HDR_VERSION = 24,
  HDR_C_FOLDERS = 26,
  HDR_C_FILES = 28,
  HDR_FLAGS = 30,
  HDR_SET_ID = 32,
  HDR_I_CABINET = 34,
};

enum {
  cfhdrPREV_CABINET = 0x0001,
  cfhdrNEXT_CABINET = 0x0002,
  cfhdrRESERVE_PRESENT = 0x0004,
};

// CFFOLDER fields.
enum { FOLDER_COFF_CAB_START = 0, FOLDER_C_CFDATA = 4, FOLDER_TYPE_COMPRESS = 6 };

// CFFILE fields.
enum {
  FILE_CB_FILE = 0,
  FILE_UOFF_FOLDER_START = 4,
  FILE_I_FOLDER = 8,
  FILE_DATE = 10,
  FILE_TIME = 12,
  FILE_ATTRIBS = 14,
};

// CFDATA fields.
enum { DATA_CSUM = 0, DATA_CB_DATA = 4, DATA_CB_UNCOMP = 6 };

// Compression methods (typeCompress & 0x000F).
enum {
  tcompTYPE_NONE = 0,
  tcompTYPE_MSZIP = 1,
  tcompTYPE_QUANTUM = 2,
  tcompTYPE_LZX = 3,
  tcompBAD = 0x000F,  // also "no decoder loaded"
  tcompMASK_TYPE = 0x000F,
};

inline uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// XOR of the little-endian 32-bit groups of `bytes`, seeded with `seed`; the
// 0 to 3 bytes left over form one more value, first byte highest.
uint32_t CabChecksum(const void* bytes, uint32_t n, uint32_t seed);

#endif  // CABINET_CAB_FORMAT_H_
