// Fuzz target: the engine alone over an arbitrary cabinet image. Recognises
// it, enumerates it, then extracts every entry; a requested next cabinet is
// served once from the same bytes so that set handling is reached too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cabinet/fdi.h"
#include "tests/support/cab_memory_io.h"

namespace {

struct FuzzState {
  cabtest::MemoryFs* fs;
  bool extract;
  int nextCabinets;
  uint32_t savedFolder;
  uint32_t savedBlockStart;
  HFDI hfdi;
};

INT_PTR Notify(FDINOTIFICATIONTYPE type, FDINOTIFICATION* n) {
  FuzzState* st = static_cast<FuzzState*>(n->pv);
  switch (type) {
    case fdintCOPY_FILE:
      if (!st->extract) return 0;
      // Continue the folder where the previous pass stopped, as a caller that
      // extracts one entry per FDICopy does.
      st->hfdi->curFolder = st->savedFolder;
      st->hfdi->curBlockStart = st->savedBlockStart;
      return st->fs->CreateOutput(n->psz1);
    case fdintCLOSE_FILE_INFO:
      st->savedFolder = st->hfdi->curFolder;
      st->savedBlockStart = st->hfdi->curBlockStart;
      cabtest::MemClose(n->hf);
      return TRUE;
    case fdintNEXT_CABINET: {
      if (st->nextCabinets++ > 0) return -1;
      st->fs->files[std::string(n->psz3) + n->psz1] = st->fs->files["f.cab"];
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cabtest::MemoryFs fs;
  fs.files["f.cab"] = cabtest::Bytes(data, data + size);
  ERF erf{};
  HFDI h = fs.Create(&erf);
  if (h == nullptr) return 0;
  FDICABINETINFO info{};
  INT_PTR hf = fs.OpenInput("f.cab");
  FDIIsCabinet(h, hf, &info);
  cabtest::MemClose(hf);

  char name[] = "f.cab";
  char path[] = "";
  FuzzState st{&fs, false, 0, 0xFFFF, 0, h};
  FDICopy(h, name, path, 0, Notify, nullptr, &st);
  st.extract = true;
  FDICopy(h, name, path, 0, Notify, nullptr, &st);
  st.nextCabinets = 0;
  st.savedFolder = 0xFFFF;
  st.savedBlockStart = 0;
  FDICopy(h, name, path, 0, Notify, nullptr, &st);
  FDIDestroy(h);
  if (!fs.live.empty()) __builtin_trap();  // everything allocated is freed
  return 0;
}
