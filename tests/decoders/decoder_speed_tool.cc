// Inputs and the reference program for scripts/bench-decoders, which times
// the cleaner on one infected file per compression method against zlib's
// inflate of the same host (zlib used as a black box only).
//
//   decoder_speed_tool make DIR MIB PART...
//     Makes a host of MIB MiB of mixed content and writes into DIR the named
//     parts: "host", the host itself (host.bin) and the host compressed as
//     MSZIP blocks for the reference (host.blocks); "mszip", "lzx",
//     "lzxgreedy" and "quantum", an infected file (mszip.exe, lzx.exe, ...)
//     whose cabinet holds the host in one folder of that method ("lzxgreedy":
//     LZX from the test encoder's fast greedy parse).
//   decoder_speed_tool inflate IN OUT
//     Inflates the blocks of IN with zlib, each with the previous block as
//     its dictionary, writing every block to OUT as it is produced.
//
// host.blocks is a list of blocks, each a 16-bit little-endian payload size,
// a 16-bit uncompressed size and the payload ("CK" and a raw Deflate stream),
// as in a cabinet's data blocks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/decoders/lzx/lzx_test_encoder.h"
#include "tests/decoders/mszip/mszip_fixtures.h"
#include "tests/decoders/quantum/quantum_encoder.h"
#include "tests/support/cab_builder.h"
#include "tests/support/content.h"
#include "tests/support/infected_files.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Blocks = std::vector<std::pair<Bytes, uint16_t>>;

const uint32_t kMixedSeed = 2026;
const int kLzxWindowBits = 21;
const uint32_t kLzxE8TranslationSize = 12000000;
const int kQuantumWindowBits = 21;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "decoder_speed_tool: %s\n", what.c_str());
  std::exit(1);
}

Blocks MszipBlocks(const Bytes& data) {
  const std::vector<Bytes> payloads = mszip_test::ZlibPayloads(data, mszip_test::Flavor::kDefault);
  Blocks blocks;
  for (size_t i = 0; i < payloads.size(); ++i) {
    const size_t n = std::min<size_t>(32768, data.size() - i * 32768);
    blocks.emplace_back(payloads[i], static_cast<uint16_t>(n));
  }
  return blocks;
}

// One verbatim block per 32 KB frame, as cabinets are commonly written,
// parsed as thoroughly as a real compressor does (as many candidates per
// position as zlib's default level tries for the reference, with lazy
// matching), or with the test encoder's fast greedy parse (one candidate),
// which makes many more, shorter codes than zlib's parse of the same host.
Blocks LzxBlocksParsedWith(const Bytes& data, int candidates, bool lazy) {
  lzxtest::Options opt;
  opt.windowBits = kLzxWindowBits;
  opt.e8TranslationSize = kLzxE8TranslationSize;
  opt.matchCandidates = candidates;
  opt.lazyMatching = lazy;
  for (size_t done = 0; done < data.size(); done += 32768) {
    lzxtest::BlockSpec b;
    b.type = 1;
    b.size = static_cast<uint32_t>(std::min<size_t>(32768, data.size() - done));
    opt.blocks.push_back(b);
  }
  Blocks blocks;
  for (lzxtest::Frame& f : lzxtest::Compress(data, opt))
    blocks.emplace_back(std::move(f.data), static_cast<uint16_t>(f.size));
  return blocks;
}

Blocks LzxBlocks(const Bytes& data) { return LzxBlocksParsedWith(data, 128, true); }
Blocks LzxGreedyBlocks(const Bytes& data) { return LzxBlocksParsedWith(data, 1, false); }

Blocks QuantumBlocks(const Bytes& data) {
  qtmtest::QuantumTestEncoder enc(kQuantumWindowBits);
  Blocks blocks;
  for (qtmtest::EncodedBlock& b : enc.EncodeFolder(data))
    blocks.emplace_back(std::move(b.payload), static_cast<uint16_t>(b.uncompSize));
  return blocks;
}

uint16_t Type(int method, int windowBits) {
  return static_cast<uint16_t>(method | windowBits << 8);
}

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void WriteReference(const std::string& dir, const Bytes& host) {
  Bytes reference;
  for (const auto& [payload, size] : MszipBlocks(host)) {
    const uint16_t header[2] = {static_cast<uint16_t>(payload.size()), size};
    for (uint16_t v : header) {
      reference.push_back(static_cast<uint8_t>(v));
      reference.push_back(static_cast<uint8_t>(v >> 8));
    }
    reference.insert(reference.end(), payload.begin(), payload.end());
  }
  testing_fs::WriteFile(dir + "/host.blocks", reference);
}

void Make(const std::string& dir, size_t mib, const std::vector<std::string>& parts) {
  auto t0 = std::chrono::steady_clock::now();
  const Bytes host = cabtest::MixedContent(mib << 20, kMixedSeed);
  std::fprintf(stderr, "host: %.1f s\n", Since(t0));

  struct Method {
    const char* name;
    uint16_t typeCompress;
    Blocks (*compress)(const Bytes&);
  };
  const Method methods[] = {{"mszip", Type(1, 0), MszipBlocks},
                            {"lzx", Type(3, kLzxWindowBits), LzxBlocks},
                            {"lzxgreedy", Type(3, kLzxWindowBits), LzxGreedyBlocks},
                            {"quantum", Type(2, kQuantumWindowBits), QuantumBlocks}};
  for (const std::string& part : parts) {
    if (part == "host") {
      testing_fs::WriteFile(dir + "/host.bin", host);
      WriteReference(dir, host);
      continue;
    }
    const Method* m = nullptr;
    for (const Method& candidate : methods) {
      if (part == candidate.name) m = &candidate;
    }
    if (m == nullptr) Die("no part named " + part);
    t0 = std::chrono::steady_clock::now();
    testing_fs::InfectedSpec desc;
    desc.hostName = part + ".exe";
    desc.host = host;
    size_t packed = 0;
    const Bytes file = testing_fs::InfectedFile(desc, [&](const Bytes& folderData) {
      Blocks blocks = m->compress(folderData);
      for (const auto& b : blocks) packed += b.first.size();
      return cabtest::CompressedFolder(m->typeCompress, blocks);
    });
    testing_fs::WriteFile(dir + "/" + desc.hostName, file);
    std::fprintf(stderr, "%s: %.1f s, compressed to %.1f%%\n", m->name, Since(t0),
                 100.0 * static_cast<double>(packed) / static_cast<double>(host.size()));
  }
}

// The reference program: read the input, inflate block by block, write each
// block's output as it comes, as the cleaner does with its output file.
int Inflate(const char* in, const char* out) {
  const int inFd = open(in, O_RDONLY);
  struct stat st;
  if (inFd < 0 || fstat(inFd, &st) != 0) Die(std::string("cannot read ") + in);
  Bytes input(static_cast<size_t>(st.st_size));
  for (size_t got = 0; got < input.size();) {
    const ssize_t n = read(inFd, input.data() + got, input.size() - got);
    if (n <= 0) Die(std::string("cannot read ") + in);
    got += static_cast<size_t>(n);
  }
  close(inFd);
  const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Die(std::string("cannot create ") + out);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) Die("inflateInit2");
  std::vector<uint8_t> a(32768), b(32768);
  uint8_t* window = a.data();
  uint8_t* previous = b.data();
  bool first = true;
  for (size_t at = 0; at + 4 <= input.size();) {
    const size_t cbData = input[at] | input[at + 1] << 8;
    const size_t cbUncomp = input[at + 2] | input[at + 3] << 8;
    at += 4;
    if (cbData < 2 || at + cbData > input.size()) Die("bad block list");
    inflateReset(&z);
    if (!first) inflateSetDictionary(&z, previous, 32768);
    first = false;
    z.next_in = const_cast<Bytef*>(input.data() + at + 2);
    z.avail_in = static_cast<uInt>(cbData - 2);
    z.next_out = window;
    z.avail_out = 32768;
    const int rc = inflate(&z, Z_FINISH);
    if ((rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) || 32768 - z.avail_out != cbUncomp)
      Die("inflate failed");
    if (write(fd, window, cbUncomp) != static_cast<ssize_t>(cbUncomp)) Die("write failed");
    std::swap(window, previous);
    at += cbData;
  }
  inflateEnd(&z);
  if (close(fd) != 0) Die("close failed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "make") == 0) {
    Make(argv[2], std::strtoul(argv[3], nullptr, 10),
         std::vector<std::string>(argv + 4, argv + argc));
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "inflate") == 0) return Inflate(argv[2], argv[3]);
  std::fprintf(stderr, "usage: %s make DIR MIB PART... | inflate IN OUT\n", argv[0]);
  return 2;
}
