/*
 * Records every engine callback into the Harness and answers it. Notify stores each notification
 * as an Event, then lets onNotify answer; otherwise it makes an output per entry, closes it on
 * close-info and accepts a next cabinet only when no error came with it. Decrypt stores each
 * decrypt call's reserve area and fields, and for a data block the piece and the slack bytes after
 * it. Copy hands both to FDICopy with the harness as the context pointer they read back.
 */
#include "tests/cabinet/engine_harness.h"

#include "decoders/decoder.h"

namespace cabtest {
namespace {

INT_PTR Notify(FDINOTIFICATIONTYPE type, FDINOTIFICATION* n) {
  Harness* h = static_cast<Harness*>(n->pv);
  Event e{type,    n->cb,      "",       "",          "",         n->hf,  n->date,
          n->time, n->attribs, n->setID, n->iCabinet, n->iFolder, n->fdie};
  // String fields are not copied for enumerate, so its event keeps empty strings.
  if (type != fdintENUMERATE) {
    if (n->psz1) e.psz1 = n->psz1;
    if (n->psz2) e.psz2 = n->psz2;
    if (n->psz3) e.psz3 = n->psz3;
  }
  h->events.push_back(e);
  if (h->onNotify) {
    // The event is already recorded here, and std::nullopt falls through to the default answers
    // below.
    if (std::optional<INT_PTR> r = h->onNotify(type, n)) return *r;
  }
  switch (type) {
    case fdintCOPY_FILE: {
      INT_PTR out = h->fs.CreateOutput(n->psz1);
      // Kept per entry name, so an entry copied twice is looked up by its latest output handle.
      h->outputOf[n->psz1] = out;
      return out;
    }
    case fdintCLOSE_FILE_INFO:
      MemClose(n->hf);
      return TRUE;
    case fdintNEXT_CABINET:
      return n->fdie == FDIERROR_NONE ? 0 : -1;
    default:
      return 0;
  }
}

int Decrypt(FDIDECRYPT* d) {
  Harness* h = static_cast<Harness*>(d->pvUser);
  DecryptEvent e{};
  e.type = d->fdidt;
  auto take = [&](void* p, uint16_t cb) {
    e.reserveNull = p == nullptr;
    if (p) e.reserve.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + cb);
  };
  switch (d->fdidt) {
    case fdidtNEW_CABINET:
      take(d->cabinet.pHeaderReserve, d->cabinet.cbHeaderReserve);
      e.setID = d->cabinet.setID;
      e.iCabinet = d->cabinet.iCabinet;
      break;
    case fdidtNEW_FOLDER:
      take(d->folder.pFolderReserve, d->folder.cbFolderReserve);
      e.iFolder = d->folder.iFolder;
      break;
    case fdidtDECRYPT: {
      take(d->decrypt.pDataReserve, d->decrypt.cbDataReserve);
      e.cbData = d->decrypt.cbData;
      e.cbPartial = d->decrypt.cbPartial;
      e.fSplit = d->decrypt.fSplit;
      const uint8_t* p = static_cast<uint8_t*>(d->decrypt.pbData);
      // The piece is cbData less cbPartial bytes: cbData 100 with cbPartial 40 records 60 bytes.
      const size_t len = static_cast<size_t>(d->decrypt.cbData - d->decrypt.cbPartial);
      e.data.assign(p, p + len);
      e.slack.assign(p + len, p + len + DECODER_INPUT_SLACK);
      break;
    }
  }
  h->decrypts.push_back(e);
  return h->onDecrypt ? h->onDecrypt(d) : 0;
}

}  // namespace

BOOL Harness::Copy(const std::string& cab, const std::string& path, bool decrypt) {
  // FDICopy is handed writable char pointers, so copies of the strings are passed.
  std::string c = cab, p = path;
  return FDICopy(hfdi, c.data(), p.data(), 0, Notify, decrypt ? Decrypt : nullptr, this);
}

std::vector<FDINOTIFICATIONTYPE> Harness::Types() const {
  std::vector<FDINOTIFICATIONTYPE> t;
  for (const Event& e : events) t.push_back(e.type);
  return t;
}

}  // namespace cabtest
