// Engine test harness: a scripted notification handler over MemoryFs that
// records every notification and decrypt call with the fields it saw.
#ifndef TESTS_CABINET_ENGINE_HARNESS_H_
#define TESTS_CABINET_ENGINE_HARNESS_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cabinet/fdi.h"
#include "tests/support/cab_builder.h"
#include "tests/support/cab_memory_io.h"

namespace cabtest {

struct Event {
  FDINOTIFICATIONTYPE type;
  int32_t cb;
  std::string psz1, psz2, psz3;
  INT_PTR hf;
  uint16_t date, time, attribs, setID, iCabinet, iFolder;
  FDIERROR fdie;
};

struct DecryptEvent {
  FDIDECRYPTTYPE type;
  Bytes reserve;  // the reserve area handed over
  bool reserveNull;
  uint16_t setID = 0, iFolder = 0;
  int iCabinet = 0;
  Bytes data;   // decrypt: the piece at pbData
  Bytes slack;  // decrypt: the DECODER_INPUT_SLACK bytes after the piece
  uint16_t cbData = 0, cbPartial = 0;
  BOOL fSplit = FALSE;
};

struct Harness {
  MemoryFs fs;
  ERF erf{};
  HFDI hfdi = nullptr;
  std::vector<Event> events;
  std::vector<DecryptEvent> decrypts;
  std::map<std::string, INT_PTR> outputOf;  // last output handle by entry name
  // Answers a notification instead of the default when it returns a value.
  std::function<std::optional<INT_PTR>(FDINOTIFICATIONTYPE, FDINOTIFICATION*)> onNotify;
  std::function<int(FDIDECRYPT*)> onDecrypt;  // answer of decrypt calls (default 0)

  Harness() { hfdi = fs.Create(&erf); }
  ~Harness() {
    if (hfdi) FDIDestroy(hfdi);
  }

  BOOL Copy(const std::string& cab, const std::string& path = "", bool decrypt = false);
  std::vector<FDINOTIFICATIONTYPE> Types() const;
  const Bytes& Output(const std::string& name) { return fs.outputs[outputOf.at(name)].data; }
  std::vector<uint32_t> Writes(const std::string& name) {
    return fs.outputs[outputOf.at(name)].writes;
  }
};

}  // namespace cabtest

#endif  // TESTS_CABINET_ENGINE_HARNESS_H_
