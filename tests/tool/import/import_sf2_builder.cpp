/*
 * Turns a TestFont description into the bytes of a SoundFont file, a little-endian RIFF tree.
 * BuildSoundFont first writes the sample points and their headers, then has Zones flatten the
 * zones of instruments and presets into index tables, and last wraps everything in the INFO, sdta
 * and pdta lists. Indices, links and loop points are written as given, with no check that they
 * make sense. The functions after it find a chunk in finished bytes and make sample data and
 * presets.
 */
#include "tool/import/import_sf2_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using Bytes = std::vector<uint8_t>;

void U16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
void U32(Bytes* b, uint32_t v) {
  U16(b, v & 0xFFFF);
  U16(b, v >> 16);
}
void Id(Bytes* b, const char* id) {
  for (int i = 0; i < 4; ++i)
    b->push_back(static_cast<uint8_t>(id[i]));
}
// The field is 20 bytes whatever the name's length. Copying at most 19 keeps a terminating zero,
// so a 25-character name loses its last 6.
void Name(Bytes* b, const std::string& name) {
  char field[20] = {};
  std::memcpy(field, name.data(), std::min<size_t>(name.size(), 19));
  b->insert(b->end(), field, field + 20);
}

Bytes Chunk(const char* id, const Bytes& data) {
  Bytes b;
  Id(&b, id);
  U32(&b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  // The pad byte keeps the next chunk on an even offset but is not counted in the size: 3 bytes of
  // data give size 3 and 12 bytes in all.
  if (data.size() & 1) b.push_back(0);
  return b;
}

Bytes List(const char* type, const std::vector<Bytes>& chunks) {
  Bytes body;
  Id(&body, type);
  for (const Bytes& c : chunks)
    body.insert(body.end(), c.begin(), c.end());
  return Chunk("LIST", body);
}

// bag, modulator and generator tables of zones, with the terminal records.
void Zones(const std::vector<const std::vector<TestZone>*>& owners, Bytes* bags, Bytes* mods,
           Bytes* gens, std::vector<uint16_t>* firstBag) {
  // These indices run on across owners, because a record holds only where its part starts; the
  // next record's start is its end. Owners with 1 and 2 zones give firstBag 0, 1, 3. The indices
  // are 16 bits wide, so the tables must stay below 65536 records.
  uint16_t bag = 0, gen = 0, mod = 0;
  for (const auto* zones : owners) {
    firstBag->push_back(bag);
    for (const TestZone& z : *zones) {
      U16(bags, gen);
      U16(bags, mod);
      mods->insert(mods->end(), 10 * size_t{z.modulators}, 0);
      mod = static_cast<uint16_t>(mod + z.modulators);
      for (const TestGen& g : z.gens) {
        U16(gens, g.oper);
        U16(gens, g.amount);
        ++gen;
      }
      ++bag;
    }
  }
  firstBag->push_back(bag);
  U16(bags, gen);
  U16(bags, mod);
  mods->insert(mods->end(), 10, 0);
  U32(gens, 0);
}

}  // namespace

std::vector<uint8_t> BuildSoundFont(const TestFont& font) {
  Bytes smpl, shdr;
  for (const TestSample& s : font.samples) {
    const uint32_t start = static_cast<uint32_t>(smpl.size() / 2);
    for (int16_t v : s.data)
      U16(&smpl, static_cast<uint16_t>(v));
    // The format asks for at least 46 zero points after each sample. They lie beyond the end
    // written in the header, whose positions count points, not bytes.
    for (int i = 0; i < 46; ++i)
      U16(&smpl, 0);
    Name(&shdr, s.name);
    U32(&shdr, start);
    U32(&shdr, start + static_cast<uint32_t>(s.data.size()));
    U32(&shdr, start + s.loopStart);
    U32(&shdr, start + s.loopEnd);
    U32(&shdr, s.rate);
    shdr.push_back(s.root);
    shdr.push_back(static_cast<uint8_t>(s.correction));
    U16(&shdr, s.link);
    U16(&shdr, s.type);
  }
  Name(&shdr, "EOS");
  // With the 20-byte name this fills the 46 bytes of a sample header, so the terminal record has
  // the size of the others.
  shdr.insert(shdr.end(), 26, 0);

  Bytes ibag, imod, igen, inst, pbag, pmod, pgen, phdr;
  std::vector<const std::vector<TestZone>*> instZones, presetZones;
  for (const TestInstrument& i : font.instruments)
    instZones.push_back(&i.zones);
  for (const TestPreset& p : font.presets)
    presetZones.push_back(&p.zones);
  std::vector<uint16_t> instBags, presetBags;
  Zones(instZones, &ibag, &imod, &igen, &instBags);
  Zones(presetZones, &pbag, &pmod, &pgen, &presetBags);
  for (size_t i = 0; i < font.instruments.size(); ++i) {
    Name(&inst, font.instruments[i].name);
    U16(&inst, instBags[i]);
  }
  Name(&inst, "EOI");
  U16(&inst, instBags.back());
  for (size_t i = 0; i < font.presets.size(); ++i) {
    Name(&phdr, font.presets[i].name);
    U16(&phdr, font.presets[i].program);
    U16(&phdr, font.presets[i].bank);
    U16(&phdr, presetBags[i]);
    U32(&phdr, 0);
    U32(&phdr, 0);
    U32(&phdr, 0);
  }
  Name(&phdr, "EOP");
  U16(&phdr, 0);
  U16(&phdr, 0);
  U16(&phdr, presetBags.back());
  phdr.insert(phdr.end(), 12, 0);

  Bytes ifil;
  U16(&ifil, 2);
  U16(&ifil, 1);
  const Bytes info =
      List("INFO", {Chunk("ifil", ifil), Chunk("isng", {'E', 'M', 'U', '8', '0', '0', '0', 0}),
                    Chunk("INAM", {'t', 'e', 's', 't', 0, 0})});
  const Bytes sdta = List("sdta", {Chunk("smpl", smpl)});
  const Bytes pdta = List("pdta", {Chunk("phdr", phdr), Chunk("pbag", pbag), Chunk("pmod", pmod),
                                   Chunk("pgen", pgen), Chunk("inst", inst), Chunk("ibag", ibag),
                                   Chunk("imod", imod), Chunk("igen", igen), Chunk("shdr", shdr)});
  Bytes body;
  Id(&body, "sfbk");
  for (const Bytes* l : {&info, &sdta, &pdta})
    body.insert(body.end(), l->begin(), l->end());
  return Chunk("RIFF", body);
}

size_t ChunkDataOffset(const std::vector<uint8_t>& file, const char* id) {
  // Starts past the RIFF id, size and form type, and steps byte by byte, so chunks inside lists
  // are found without walking the tree. A hit is at least 20, which leaves 0 free to mean not
  // found.
  for (size_t i = 12; i + 8 <= file.size(); ++i)
    if (std::memcmp(file.data() + i, id, 4) == 0) return i + 8;
  return 0;
}

// Point `length` would equal point 0, so a whole number of cycles loops without a step. The peak
// must stay within 32767 to fit 16 bits.
std::vector<int16_t> SineCycles(size_t length, double cycles, double peak) {
  std::vector<int16_t> out(length);
  for (size_t i = 0; i < length; ++i)
    out[i] = static_cast<int16_t>(std::lround(peak * std::sin(2 * M_PI * cycles * i / length)));
  return out;
}

TestPreset WholePreset(uint16_t program, uint16_t bank, int instrument) {
  TestPreset p;
  p.name = "preset " + std::to_string(bank) + ":" + std::to_string(program);
  p.program = program;
  p.bank = bank;
  p.zones = {TestZone{{InstrumentId(instrument)}}};
  return p;
}
