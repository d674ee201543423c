#include "import/sf2_structure.h"

#include <cstring>

#include "bank/little_endian.h"

namespace {

constexpr uint32_t FourCc(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

constexpr size_t kChunkHeader = 8;
// Every index field of the preset data is 16-bit, so no table can usefully hold more records;
// the cap also bounds what libgig allocates for a hostile file.
constexpr size_t kMaxRecords = 65536;

struct Chunk {
  uint32_t id = 0;
  size_t data = 0;  // offset of the chunk's data (after the header)
  uint32_t size = 0;
  uint32_t listType = 0;  // for LIST chunks
};

std::string IdText(uint32_t id) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>(id >> (8 * i));
    s += (c >= 32 && c < 127) ? c : '?';
  }
  return s;
}

// The chunks of one list body [begin, end), as libgig walks it: headers while 8 bytes remain,
// each chunk padded to an even size. A chunk must lie inside the list; a missing final pad
// byte is tolerated.
bool ListChunks(const uint8_t* d, size_t begin, size_t end, std::vector<Chunk>* out,
                std::string* error) {
  size_t pos = begin;
  while (end - pos >= kChunkHeader) {
    Chunk c;
    c.id = ReadU32LE(d + pos);
    c.size = ReadU32LE(d + pos + 4);
    c.data = pos + kChunkHeader;
    if (c.size > end - c.data) {
      *error = "chunk \"" + IdText(c.id) + "\" runs past the end of its list";
      return false;
    }
    if (c.id == FourCc("LIST")) {
      if (c.size < 4) {
        *error = "LIST chunk too short for its type";
        return false;
      }
      c.listType = ReadU32LE(d + c.data);
    }
    out->push_back(c);
    size_t next = c.data + c.size;
    if (c.size & 1) ++next;
    if (next >= end) break;
    pos = next;
  }
  return true;
}

// Chunks of a list body, refusing a repeated id: libgig finds a chunk by id through a map that
// keeps the last one, while a walk would see the first.
bool UniqueListChunks(const uint8_t* d, const Chunk& list, std::vector<Chunk>* out,
                      std::string* error) {
  if (!ListChunks(d, list.data + 4, list.data + list.size, out, error)) return false;
  for (size_t i = 0; i < out->size(); ++i) {
    const Chunk& c = (*out)[i];
    if (c.id == FourCc("LIST")) {
      // libgig reads a sub-list's type when it loads the list; its body stays unread.
      continue;
    }
    for (size_t j = 0; j < i; ++j) {
      if ((*out)[j].id == c.id) {
        *error =
            "repeated chunk \"" + IdText(c.id) + "\" in LIST \"" + IdText(list.listType) + "\"";
        return false;
      }
    }
  }
  return true;
}

const Chunk* FindChunk(const std::vector<Chunk>& chunks, uint32_t id) {
  for (const Chunk& c : chunks)
    if (c.id == id) return &c;
  return nullptr;
}

// A pdta table: `count` records of `recordSize` bytes, exactly filling the chunk.
struct Table {
  const uint8_t* base = nullptr;
  size_t count = 0;
};

bool PdtaTable(const uint8_t* d, const std::vector<Chunk>& pdta, const char (&name)[5],
               size_t recordSize, size_t minRecords, Table* table, std::string* error) {
  const Chunk* c = FindChunk(pdta, FourCc(name));
  if (!c) {
    *error = std::string("missing \"") + name + "\" chunk";
    return false;
  }
  if (c->size % recordSize != 0 || c->size / recordSize < minRecords) {
    *error = std::string("chunk \"") + name + "\" has a broken size";
    return false;
  }
  table->base = d + c->data;
  table->count = c->size / recordSize;
  if (table->count > kMaxRecords) {
    *error = std::string("chunk \"") + name + "\" has too many records";
    return false;
  }
  return true;
}

std::string RecordName(const uint8_t* p) {
  size_t n = 0;
  while (n < 20 && p[n] != 0)
    ++n;
  std::string s(reinterpret_cast<const char*>(p), n);
  for (char& ch : s)
    if (static_cast<unsigned char>(ch) < 32 || static_cast<unsigned char>(ch) > 126) ch = '?';
  return s;
}

// Reads the zones of one preset or instrument, bags [first, last), into `list`, checking every
// index libgig follows. `linkGen` is the generator that makes a zone a real one (instrument or
// sample), `linkCount` the size of the table it indexes.
// libgig's loop of an instrument zone, accumulated generator by generator in 32 bits as libgig
// does, starting from the global zone's.
struct LibgigLoop {
  uint32_t start = 0, end = 0;
  bool on = false;
};

// Applies one generator to the loop as libgig does. At a sample generator libgig adds the
// sample's loop and refuses the whole file when the loop leaves the sample; returns false then.
bool ApplyLoopGenerator(uint16_t oper, uint16_t amount, const std::vector<Sf2SampleHeader>& headers,
                        LibgigLoop* loop) {
  switch (oper) {
    case kGenStartloopAddrsOffset:
      loop->start += static_cast<uint32_t>(static_cast<int16_t>(amount));
      break;
    case kGenStartloopAddrsCoarseOffset:
      loop->start += uint32_t{amount} * 32768;
      break;
    case kGenEndloopAddrsOffset:
      loop->end += static_cast<uint32_t>(static_cast<int16_t>(amount));
      break;
    case kGenEndloopAddrsCoarseOffset:
      loop->end += uint32_t{amount} * 32768;
      break;
    case kGenSampleModes:
      loop->on = amount & 1;
      break;
    case kGenSampleId:
      if (loop->on) {
        const Sf2SampleHeader& h = headers[amount];
        loop->start += h.startLoop;
        loop->end += h.endLoop;
        if (loop->start < h.start || loop->start > h.end || loop->start > loop->end ||
            loop->end > h.end)
          return false;
        loop->start -= h.start;
        loop->end -= h.start;
      }
      break;
    default:
      break;
  }
  return true;
}

// libgig applies every generator to every zone, preset zones included: an instrument or sample
// generator anywhere must name an existing record, and a looped sample generator anywhere
// gets libgig's loop check. `headers` holds every sample header, the terminal one included.
// Instrument zones start from the global zone's loop; preset zones start afresh.
// Modulators are checked only where libgig follows them (`checkMods`); elsewhere a zone whose
// indices are out of order or range counts none.
bool ReadZones(const Table& bags, const Table& gens, const Table& mods, bool checkMods,
               size_t first, size_t last, int linkGen, size_t instrumentCount,
               const std::vector<Sf2SampleHeader>& headers, Sf2ZoneList* list, std::string* error) {
  const bool inheritLoop = linkGen == kGenSampleId;
  LibgigLoop globalLoop;
  if (first > last || last >= bags.count) {
    *error = "bag index out of range";
    return false;
  }
  for (size_t b = first; b < last; ++b) {
    const uint8_t* bag = bags.base + 4 * b;
    const size_t g1 = ReadU16LE(bag), g2 = ReadU16LE(bag + 4);
    if (g1 > g2 || g2 >= gens.count) {
      *error = "generator index out of range";
      return false;
    }
    const size_t m1 = ReadU16LE(bag + 2), m2 = ReadU16LE(bag + 6);
    const bool modsInRange = m1 <= m2 && m2 <= mods.count;
    if (checkMods && !modsInRange) {
      *error = "modulator index out of range";
      return false;
    }
    Sf2Generators zone;
    zone.modulators = modsInRange ? static_cast<uint16_t>(m2 - m1) : 0;
    LibgigLoop loop = list->hasGlobal && inheritLoop ? globalLoop : LibgigLoop();
    for (size_t g = g1; g < g2; ++g) {
      const uint8_t* gen = gens.base + 4 * g;
      const uint16_t oper = ReadU16LE(gen);
      const uint16_t amount = ReadU16LE(gen + 2);
      if (oper == kGenInstrument && amount >= instrumentCount) {
        *error = "zone names a missing instrument";
        return false;
      }
      if (oper == kGenSampleId && amount >= headers.size()) {
        *error = "zone names a missing sample";
        return false;
      }
      if (oper < kGenCount) {
        zone.value[oper] = static_cast<int16_t>(amount);
        zone.present |= uint64_t{1} << oper;
      }
      if (!ApplyLoopGenerator(oper, amount, headers, &loop)) {
        *error = "loop of sample \"" + headers[amount].name + "\" lies outside the sample";
        return false;
      }
    }
    if (zone.Has(linkGen)) {
      list->zones.push_back(zone);
    } else if (b == first && last - first > 1) {
      list->hasGlobal = true;
      list->global = zone;
      globalLoop = loop;
    }
  }
  return true;
}

bool ValidSampleType(uint16_t type) {
  switch (type) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 8:
    case 0x8001:
    case 0x8002:
    case 0x8004:
    case 0x8008:
      return true;
    default:
      return false;
  }
}

}  // namespace

int ZoneGenerator(const Sf2ZoneList& list, size_t zone, int gen, int fallback) {
  if (zone < list.zones.size() && list.zones[zone].Has(gen)) return list.zones[zone].value[gen];
  if (list.hasGlobal && list.global.Has(gen)) return list.global.value[gen];
  return fallback;
}

bool CheckSf2Structure(const uint8_t* d, size_t size, Sf2Structure* out, std::string* error) {
  *out = Sf2Structure();
  if (size < 12 || ReadU32LE(d) != FourCc("RIFF")) {
    *error = "not a RIFF file";
    return false;
  }
  if (ReadU32LE(d + 8) == FourCc("DLS ")) {
    *error = "a DLS file: only SoundFont 2 files can be imported";
    return false;
  }
  if (ReadU32LE(d + 8) != FourCc("sfbk")) {
    *error = "not a SoundFont (RIFF form is not \"sfbk\")";
    return false;
  }
  if (size > kMaxSoundFontBytes) {
    *error = "file too large";
    return false;
  }
  const uint32_t riffSize = ReadU32LE(d + 4);
  if (riffSize < 4 || riffSize > size - 8) {
    *error = "truncated file (RIFF size " + std::to_string(riffSize) + " exceeds the file)";
    return false;
  }

  std::vector<Chunk> top;
  if (!ListChunks(d, 12, 8 + static_cast<size_t>(riffSize), &top, error)) return false;
  const Chunk *info = nullptr, *sdta = nullptr, *pdta = nullptr;
  for (const Chunk& c : top) {
    if (c.id != FourCc("LIST")) continue;
    const Chunk** slot = c.listType == FourCc("INFO")   ? &info
                         : c.listType == FourCc("sdta") ? &sdta
                         : c.listType == FourCc("pdta") ? &pdta
                                                        : nullptr;
    if (!slot) continue;
    if (*slot) {
      *error = "repeated LIST \"" + IdText(c.listType) + "\"";
      return false;
    }
    *slot = &c;
  }
  if (!info || !sdta || !pdta) {
    *error = std::string("missing LIST \"") + (!info ? "INFO" : !sdta ? "sdta" : "pdta") + "\"";
    return false;
  }

  // INFO: libgig requires ifil and reads every string chunk; a version chunk needs 4 bytes.
  std::vector<Chunk> infoChunks;
  if (!ListChunks(d, info->data + 4, info->data + info->size, &infoChunks, error)) return false;
  bool haveVersion = false;
  for (const Chunk& c : infoChunks) {
    if (c.id != FourCc("ifil") && c.id != FourCc("iver")) continue;
    if (c.size < 4) {
      *error = "version chunk too short";
      return false;
    }
    if (c.id == FourCc("ifil")) {
      haveVersion = true;
      const uint16_t major = ReadU16LE(d + c.data);
      if (major != 2) {
        *error = "unsupported SoundFont version " + std::to_string(major);
        return false;
      }
    }
  }
  if (!haveVersion) {
    *error = "missing \"ifil\" version chunk";
    return false;
  }

  std::vector<Chunk> sdtaChunks, pdtaChunks;
  if (!UniqueListChunks(d, *sdta, &sdtaChunks, error)) return false;
  if (!UniqueListChunks(d, *pdta, &pdtaChunks, error)) return false;
  const Chunk* smpl = FindChunk(sdtaChunks, FourCc("smpl"));
  if (!smpl) {
    *error = "missing \"smpl\" sample data";
    return false;
  }
  out->smplOffset = smpl->data;
  out->smplSamples = smpl->size / 2;

  Table phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr;
  if (!PdtaTable(d, pdtaChunks, "phdr", 38, 1, &phdr, error) ||
      !PdtaTable(d, pdtaChunks, "pbag", 4, 1, &pbag, error) ||
      !PdtaTable(d, pdtaChunks, "pmod", 10, 0, &pmod, error) ||
      !PdtaTable(d, pdtaChunks, "pgen", 4, 1, &pgen, error) ||
      !PdtaTable(d, pdtaChunks, "inst", 22, 2, &inst, error) ||
      !PdtaTable(d, pdtaChunks, "ibag", 4, 1, &ibag, error) ||
      !PdtaTable(d, pdtaChunks, "imod", 10, 0, &imod, error) ||
      !PdtaTable(d, pdtaChunks, "igen", 4, 1, &igen, error) ||
      !PdtaTable(d, pdtaChunks, "shdr", 46, 0, &shdr, error))
    return false;

  // Sample headers. libgig refuses the file for a header whose end lies past the smpl chunk's
  // size in bytes or whose type is unknown; the importer also needs the end inside the chunk
  // in samples, or it skips the zones that use it.
  std::vector<Sf2SampleHeader> headers;
  for (size_t i = 0; i < shdr.count; ++i) {
    const uint8_t* r = shdr.base + 46 * i;
    Sf2SampleHeader h;
    h.name = RecordName(r);
    h.start = ReadU32LE(r + 20);
    h.end = ReadU32LE(r + 24);
    h.startLoop = ReadU32LE(r + 28);
    h.endLoop = ReadU32LE(r + 32);
    h.sampleRate = ReadU32LE(r + 36);
    h.originalPitch = r[40];
    h.pitchCorrection = static_cast<int8_t>(r[41]);
    h.sampleLink = ReadU16LE(r + 42);
    h.sampleType = ReadU16LE(r + 44);
    if (h.start > h.end || h.end >= smpl->size) {
      *error = "sample \"" + h.name + "\" lies past the end of the sample data";
      return false;
    }
    if (!ValidSampleType(h.sampleType)) {
      *error = "sample \"" + h.name + "\" has an invalid type";
      return false;
    }
    h.dataInside = h.end <= out->smplSamples;
    headers.push_back(h);
  }
  out->samples.assign(headers.begin(), headers.end() - (headers.empty() ? 0 : 1));

  for (size_t i = 0; i + 1 < inst.count; ++i) {
    const size_t first = ReadU16LE(inst.base + 22 * i + 20);
    const size_t last = ReadU16LE(inst.base + 22 * (i + 1) + 20);
    Sf2ZoneList list;
    if (!ReadZones(ibag, igen, imod, true, first, last, kGenSampleId, inst.count, headers, &list,
                   error)) {
      *error = "instrument \"" + RecordName(inst.base + 22 * i) + "\": " + *error;
      return false;
    }
    out->instruments.push_back(std::move(list));
  }
  for (size_t i = 0; i + 1 < phdr.count; ++i) {
    const size_t first = ReadU16LE(phdr.base + 38 * i + 24);
    const size_t last = ReadU16LE(phdr.base + 38 * (i + 1) + 24);
    Sf2ZoneList list;
    if (!ReadZones(pbag, pgen, pmod, false, first, last, kGenInstrument, inst.count, headers, &list,
                   error)) {
      *error = "preset \"" + RecordName(phdr.base + 38 * i) + "\": " + *error;
      return false;
    }
    out->presets.push_back(std::move(list));
  }
  return true;
}
