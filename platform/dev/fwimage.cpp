// Firmware image builder: fixture sections to memory pieces, pieces to image regions.
#include "platform/dev/fwimage.h"

#include <algorithm>
#include <cstring>

#include "platform/dev/bios32.h"
#include "platform/dev/image.h"
#include "platform/dev/le.h"
#include "platform/dev/state.h"

namespace tvk {

namespace {

// Builds a firmware memory image from a text fixture or from a given SMBIOS entry point and table.
// Both ways end in a list of pieces, byte runs at physical addresses, which to_image merges into
// regions; the list's order decides which bytes win where pieces overlap. fw_build walks the
// fixture's sections in order, and a structure or sit-record attaches to the table opened before
// it. Parsing goes through builder, whose refuse puts the fixture line into the caller's reason
// and returns false.
inline constexpr std::uint64_t ADDRESS_LIMIT = std::uint64_t{1} << 32;
inline constexpr std::size_t ENTRY_SIZE = 31;
inline constexpr std::size_t TABLE_LIMIT = 0xFFFF;  // the entry point's 16-bit length

// Bytes placed at an address; later pieces overwrite earlier ones where they overlap.
struct piece {
  std::uint64_t base = 0;
  std::vector<std::uint8_t> bytes;
};

struct entry_point {
  std::uint32_t address = 0;
  std::uint8_t major = 2, minor = 3;
  std::uint8_t length = ENTRY_SIZE;
  int checksum = -1;  // -1 right, -2 made wrong, else the byte as given
  std::uint8_t revision = 0;
  int bcd = -1;
  std::uint32_t table = 0;
  int table_length = -1;  // -1: the table's own length
  std::vector<std::uint8_t> bytes;  // the structure table
  // Also the default handle of the next structure, so handles run 0, 1, 2 unless the fixture sets
  // them.
  std::uint16_t count = 0;
  std::uint16_t max_size = 0;
};

// Errors name the fixture line of the section or entry.
struct builder {
  const dev_state& state;
  std::string* reason;

  bool refuse(int line, const std::string& why) {
    *reason = "line " + std::to_string(line + 1) + ": " + why;
    return false;
  }

  // An integer key in [lo, hi]; absent gives the fallback.
  bool number(int section, std::string_view key, std::int64_t lo, std::int64_t hi,
              std::int64_t fallback, std::int64_t* out) {
    int entry = state_next_entry(state, section, key);
    // The fallback is passed on without the range check.
    if (entry < 0) {
      *out = fallback;
      return true;
    }
    if (state_int(state_entry_value(state, entry), out) != 0 || *out < lo || *out > hi)
      return refuse(entry, std::string(key) + ": bad number");
    return true;
  }

  bool required(int section, std::string_view key, std::int64_t lo, std::int64_t hi,
                std::int64_t* out) {
    // The refusal names the section's line, as there is no entry to point at. The 0 passed below
    // as fallback is therefore never used.
    if (state_next_entry(state, section, key) < 0)
      return refuse(section, std::string(key) + " missing");
    return number(section, key, lo, hi, 0, out);
  }

  bool bytes_at(int entry, std::vector<std::uint8_t>* out) {
    const char* why = "";
    if (state_bytes(state_entry_value(state, entry), out, &why) != 0)
      return refuse(entry, std::string(state_entry_key(state, entry)) + ": " + why);
    return true;
  }

  bool bytes(int section, std::string_view key, std::vector<std::uint8_t>* out) {
    out->clear();
    int entry = state_next_entry(state, section, key);
    return entry < 0 || bytes_at(entry, out);
  }
};

// Sum modulo 256. A checksum byte is set to 0 minus the sum taken while it is still 0, which
// brings the total to 0.
std::uint8_t sum(const std::uint8_t* p, std::size_t n) {
  std::uint8_t s = 0;
  for (std::size_t i = 0; i < n; ++i) s = static_cast<std::uint8_t>(s + p[i]);
  return s;
}

// The 31 bytes of a 32-bit entry point; checksums made right unless it asks otherwise.
std::vector<std::uint8_t> entry_bytes(const entry_point& e) {
  std::vector<std::uint8_t> b(ENTRY_SIZE, 0);
  std::memcpy(b.data(), "_SM_", 4);
  b[5] = e.length;
  b[6] = e.major;
  b[7] = e.minor;
  le_put16(&b[8], e.max_size);
  b[10] = e.revision;
  std::memcpy(&b[16], "_DMI_", 5);
  le_put16(&b[22], e.table_length >= 0 ? static_cast<std::uint32_t>(e.table_length)
                                    : static_cast<std::uint32_t>(e.bytes.size()));
  le_put32(&b[24], e.table);
  le_put16(&b[28], e.count);
  // Version 2.3 gives 0x23; only the low four bits of the minor number are kept, so 2.17 gives
  // 0x21.
  b[30] = e.bcd >= 0 ? static_cast<std::uint8_t>(e.bcd)
                     : static_cast<std::uint8_t>((e.major << 4) | (e.minor & 0x0F));
  // The inner checksum at byte 21 covers bytes 16 to 30 and must be set before the outer one at
  // byte 4, whose range takes in byte 21 when the length is above 21.
  b[21] = static_cast<std::uint8_t>(0 - sum(&b[16], 15));
  std::size_t covered = std::min<std::size_t>(e.length, ENTRY_SIZE);
  b[4] = static_cast<std::uint8_t>(0 - sum(b.data(), covered));
  if (e.checksum == -2) b[4] = static_cast<std::uint8_t>(b[4] + 1);
  if (e.checksum >= 0) b[4] = static_cast<std::uint8_t>(e.checksum);
  return b;
}

void place_entry(const entry_point& e, std::vector<piece>* pieces) {
  pieces->push_back({.base = e.address, .bytes = entry_bytes(e)});
  if (!e.bytes.empty()) pieces->push_back({.base = e.table, .bytes = e.bytes});
}

// Pieces to regions: overlapping or adjoining pieces share one region.
int to_image(const std::vector<piece>& pieces, std::vector<std::uint8_t>* image,
             std::string* reason) {
  // Sorting indexes leaves the pieces themselves in writing order: the sorted order serves to find
  // the region extents, while the copy at the end runs in list order so that later pieces
  // overwrite earlier ones.
  std::vector<std::size_t> order(pieces.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return pieces[a].base < pieces[b].base; });
  std::vector<image_region> regions;
  std::vector<std::uint64_t> ends;
  std::uint64_t total = 0;
  for (std::size_t i : order) {
    const piece& p = pieces[i];
    if (p.bytes.empty()) continue;
    std::uint64_t end = p.base + p.bytes.size();
    if (end > ADDRESS_LIMIT) {
      *reason = "bytes beyond 4 GB";
      return -1;
    }
    // The <= also joins pieces that merely touch: 0x1000-0x100F and a piece at 0x1010 become one
    // region. The max keeps the end when a piece lies inside an earlier one.
    if (!regions.empty() && p.base <= ends.back()) {
      ends.back() = std::max(ends.back(), end);
    } else {
      regions.push_back({.base = static_cast<std::uint32_t>(p.base), .bytes = {}});
      ends.push_back(end);
    }
  }
  // Sizes are summed after merging, so overlaps count once, and before the buffers below are
  // allocated.
  for (std::size_t r = 0; r < regions.size(); ++r) {
    total += ends[r] - regions[r].base;
    if (total > FW_MAX_IMAGE) {
      *reason = "image too large";
      return -1;
    }
  }
  if (regions.size() > IMAGE_MAX_REGIONS) {
    *reason = "too many regions";
    return -1;
  }
  for (std::size_t r = 0; r < regions.size(); ++r)
    regions[r].bytes.assign(static_cast<std::size_t>(ends[r] - regions[r].base), 0);
  for (const piece& p : pieces) {
    if (p.bytes.empty()) continue;
    for (auto& region : regions) {
      // The region that holds a piece's first byte holds all of it, since the merge stretched that
      // region to the piece's end; hence the copy needs no cut.
      if (p.base >= region.base && p.base - region.base < region.bytes.size()) {
        std::memcpy(region.bytes.data() + (p.base - region.base), p.bytes.data(), p.bytes.size());
        break;
      }
    }
  }
  *image = image_build(regions);
  return 0;
}

// The halves are separate integers, so "2.10" means minor 10, not 1. The outputs stay untouched on
// failure.
bool parse_version(std::string_view text, std::uint8_t* major, std::uint8_t* minor) {
  std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return false;
  std::int64_t a = 0, b = 0;
  if (state_int(text.substr(0, dot), &a) != 0 || state_int(text.substr(dot + 1), &b) != 0 ||
      a < 0 || a > 255 || b < 0 || b > 255)
    return false;
  *major = static_cast<std::uint8_t>(a);
  *minor = static_cast<std::uint8_t>(b);
  return true;
}

bool read_entry_point(builder& f, int s, std::size_t index, std::uint32_t next_table,
                      entry_point* e) {
  std::int64_t v = 0;
  // The upper bound leaves room for all 31 bytes below 4 GB. By default entry points lie 32 bytes
  // apart by index, the second at FW_SEGMENT + 0x20, a step that keeps the 16-byte alignment on
  // which SMBIOS anchors are searched for.
  if (!f.number(s, "address", 0, ADDRESS_LIMIT - ENTRY_SIZE,
                FW_SEGMENT + 32 * static_cast<std::int64_t>(index), &v))
    return false;
  e->address = static_cast<std::uint32_t>(v);
  if (int entry = state_next_entry(f.state, s, "version"); entry >= 0 &&
      !parse_version(state_entry_value(f.state, entry), &e->major, &e->minor))
    return f.refuse(entry, "version: expected MAJOR.MINOR");
  std::string_view sum_text = state_get(f.state, s, "checksum", "auto");
  if (sum_text == "bad") {
    e->checksum = -2;
  } else if (sum_text != "auto") {
    if (!f.number(s, "checksum", 0, 255, 0, &v)) return false;
    e->checksum = static_cast<int>(v);
  }
  // Goes into the length byte and also sets how many bytes the outer checksum covers; the entry
  // point is still written with all 31.
  if (!f.number(s, "length", 16, ENTRY_SIZE, ENTRY_SIZE, &v)) return false;
  e->length = static_cast<std::uint8_t>(v);
  if (!f.number(s, "revision", 0, 255, 0, &v)) return false;
  e->revision = static_cast<std::uint8_t>(v);
  if (!f.number(s, "bcd", -1, 255, -1, &v)) return false;
  e->bcd = static_cast<int>(v);
  if (!f.number(s, "table", 0, ADDRESS_LIMIT - 1, next_table, &v)) return false;
  e->table = static_cast<std::uint32_t>(v);
  // A given length replaces only the one stated in the entry point; the table's bytes stay as
  // built.
  if (!f.number(s, "table-length", -1, TABLE_LIMIT, -1, &v)) return false;
  e->table_length = static_cast<int>(v);
  return true;
}

bool add_structure(builder& f, int s, entry_point* e) {
  std::int64_t type = 0, handle = 0, length = 0;
  std::vector<std::uint8_t> data;
  if (!f.required(s, "type", 0, 255, &type) ||
      !f.number(s, "handle", 0, 0xFFFF, e->count, &handle) || !f.bytes(s, "data", &data))
    return false;
  // The length byte counts the 4-byte header too: 251 bytes of data make 255.
  if (data.size() > 255 - 4) return f.refuse(s, "data: formatted area above 255 bytes");
  // A length given here changes only the byte stored, not the bytes laid down.
  if (!f.number(s, "length", 0, 255, static_cast<std::int64_t>(4 + data.size()), &length))
    return false;
  std::vector<std::uint8_t>& t = e->bytes;
  std::size_t start = t.size();
  t.push_back(static_cast<std::uint8_t>(type));
  t.push_back(static_cast<std::uint8_t>(length));
  t.push_back(static_cast<std::uint8_t>(handle));
  t.push_back(static_cast<std::uint8_t>(handle >> 8));
  t.insert(t.end(), data.begin(), data.end());
  bool any = false;
  for (int entry = state_next_entry(f.state, s, "string"); entry >= 0;
       entry = state_next_entry(f.state, s, "string", entry)) {
    std::vector<std::uint8_t> text;
    if (!f.bytes_at(entry, &text)) return false;
    // An inner NUL would split the string, and an empty string would close the structure early,
    // since two NULs in a row end it.
    if (text.empty() || std::find(text.begin(), text.end(), 0) != text.end())
      return f.refuse(entry, "string: empty or with a NUL");
    t.insert(t.end(), text.begin(), text.end());
    t.push_back(0);
    any = true;
  }
  // With strings, the last one's NUL and one more close the structure; without, both are added
  // here. Header, 4 bytes of data and the string "AB" take 4 + 4 + 3 + 1 = 12 bytes; without the
  // string it is 10.
  if (!any) t.push_back(0);
  t.push_back(0);
  // Keeping the table within 0xFFFF bytes also keeps the 16-bit count and size below from
  // overflowing, as a structure takes at least 6 bytes.
  if (t.size() > TABLE_LIMIT) return f.refuse(s, "structure table above 64 KB");
  e->count = static_cast<std::uint16_t>(e->count + 1);
  e->max_size = std::max<std::uint16_t>(e->max_size, static_cast<std::uint16_t>(t.size() - start));
  return true;
}

bool add_region(builder& f, int s, std::vector<piece>* pieces) {
  std::int64_t base = 0, size = 0, fill = 0;
  std::vector<std::uint8_t> data;
  // The size may only extend the data: 4 bytes of data with size 16 get 12 fill bytes. Without the
  // key the data's own size is taken unchecked, and to_image refuses what is too large.
  if (!f.required(s, "base", 0, ADDRESS_LIMIT - 1, &base) || !f.bytes(s, "data", &data) ||
      !f.number(s, "size", static_cast<std::int64_t>(data.size()), FW_MAX_IMAGE,
                static_cast<std::int64_t>(data.size()), &size) ||
      !f.number(s, "fill", 0, 255, 0, &fill))
    return false;
  if (static_cast<std::uint64_t>(base + size) > ADDRESS_LIMIT)
    return f.refuse(s, "region beyond 4 GB");
  data.resize(static_cast<std::size_t>(size), static_cast<std::uint8_t>(fill));
  pieces->push_back({.base = static_cast<std::uint64_t>(base), .bytes = std::move(data)});
  return true;
}

struct sit_table {
  int section = -1;
  std::uint32_t address = 0;
  std::vector<std::uint8_t> bytes;  // signature and records
};

bool read_sit(builder& f, int s, sit_table* sit) {
  std::int64_t address = 0;
  // The address must start in the 64 KB segment because the pointer to it is a 16-bit offset from
  // FW_SEGMENT.
  if (!f.number(s, "address", FW_SEGMENT, FW_SEGMENT + 0xFFFF, FW_SEGMENT + 0x8100, &address))
    return false;
  sit->section = s;
  sit->address = static_cast<std::uint32_t>(address);
  std::vector<std::uint8_t> signature{'!', 'S', 'I', 'T'};
  // The presence test keeps the default signature: bytes clears its output even when the key is
  // absent.
  if (state_next_entry(f.state, s, "signature") >= 0 && !f.bytes(s, "signature", &signature))
    return false;
  sit->bytes = signature;
  return true;
}

bool add_sit_record(builder& f, int s, sit_table* sit) {
  std::int64_t type = 0, length = 0;
  std::vector<std::uint8_t> data;
  if (!f.required(s, "type", 0, 255, &type) || !f.bytes(s, "data", &data)) return false;
  if (data.size() > 255) return f.refuse(s, "data: above 255 bytes");
  // Unlike a structure's, this length counts the data alone, without the type and length bytes.
  if (!f.number(s, "length", 0, 255, static_cast<std::int64_t>(data.size()), &length))
    return false;
  sit->bytes.push_back(static_cast<std::uint8_t>(type));
  sit->bytes.push_back(static_cast<std::uint8_t>(length));
  sit->bytes.insert(sit->bytes.end(), data.begin(), data.end());
  return true;
}

// The BIOS32 service directory: its header on a 16-byte boundary of 0xE0000-0xFFFFF, the
// directory's stand-in code right after it and the PCI BIOS service behind that.
struct bios32_directory {
  int section = -1;
  std::uint32_t address = 0;
};

bool read_bios32(builder& f, int s, bios32_directory* d) {
  std::int64_t address = 0;
  if (!f.number(s, "address", FW_BIOS32_LOW, FW_BIOS32_HIGH, FW_BIOS32_DEFAULT, &address))
    return false;
  if (address % 16 != 0) return f.refuse(s, "address: not on a 16-byte boundary");
  d->section = s;
  d->address = static_cast<std::uint32_t>(address);
  return true;
}

void place_bios32(const bios32_directory& d, std::vector<piece>* pieces) {
  // Offsets from the header: code at 0x10, service at 0x40 to 0x7F. The code has 48 bytes before
  // the service, which is written later and would overwrite the tail of a longer one.
  constexpr std::uint32_t code_offset = 16, service_offset = 0x40, service_length = 0x40,
                          entry_offset = 0x10;
  std::vector<std::uint8_t> header(16, 0);
  std::memcpy(header.data(), "_32_", 4);
  le_put32(&header[4], d.address + code_offset);
  header[9] = 1;  // length in paragraphs
  header[10] = static_cast<std::uint8_t>(0 - sum(header.data(), header.size()));
  pieces->push_back({.base = d.address, .bytes = header});

  std::vector<std::uint8_t> code(BIOS32_MARK_SIZE + 2 * BIOS32_SERVICE_ROW, 0);
  std::memcpy(code.data(), BIOS32_DIRECTORY_MARK.data(), BIOS32_MARK_SIZE);
  std::uint8_t* row = &code[BIOS32_MARK_SIZE];
  // The row holds service id, base, length and entry offset. The offset counts from the service's
  // base, so the entry lies at header + 0x50, where the mark below is put. The second row stays
  // zero.
  le_put32(row, BIOS32_PCI_SERVICE);
  le_put32(row + 4, d.address + service_offset);
  le_put32(row + 8, service_length);
  le_put32(row + 12, entry_offset);
  pieces->push_back({.base = d.address + code_offset, .bytes = code});

  std::vector<std::uint8_t> service(service_length, 0);
  std::memcpy(&service[entry_offset], BIOS32_PCI_MARK.data(), BIOS32_MARK_SIZE);
  pieces->push_back({.base = d.address + service_offset, .bytes = service});
}

// Rounds up to a multiple of 16: 0x1234 gives 0x1240, and 0x1240 stays.
std::uint32_t align16(std::uint64_t v) { return static_cast<std::uint32_t>((v + 15) & ~std::uint64_t{15}); }

}  // namespace

int fw_build(std::string_view fixture, std::vector<std::uint8_t>* image, std::string* reason) {
  dev_state state;
  state_error error;
  if (state_parse(fixture, &state, &error) != 0) {
    *reason = "line " + std::to_string(error.line) + ": " + error.reason;
    return -1;
  }
  builder f{.state = state, .reason = reason};
  std::vector<piece> regions;
  std::vector<entry_point> entries;
  sit_table sit;
  bios32_directory bios32;
  std::uint32_t next_table = FW_TABLE_BASE;
  for (std::size_t i = 0; i < state.lines.size(); ++i) {
    if (state.lines[i].kind != state_line_kind::section) continue;
    int s = static_cast<int>(i);
    std::string_view kind = state_section_kind(state, s);
    bool ok = true;
    if (kind == "region") {
      ok = add_region(f, s, &regions);
    } else if (kind == "smbios") {
      // Must run before emplace_back, while back() is still the previous entry point; its table is
      // complete by now because structures go to the latest [smbios]. A table of 100 bytes at
      // 0x1000 puts the next one at 0x1070.
      if (!entries.empty()) next_table = align16(entries.back().table + entries.back().bytes.size());
      entries.emplace_back();
      ok = read_entry_point(f, s, entries.size() - 1, next_table, &entries.back());
    } else if (kind == "structure") {
      ok = entries.empty() ? f.refuse(s, "[structure] before [smbios]")
                           : add_structure(f, s, &entries.back());
    } else if (kind == "sit") {
      ok = sit.section >= 0 ? f.refuse(s, "a second [sit]") : read_sit(f, s, &sit);
    } else if (kind == "bios32") {
      ok = bios32.section >= 0 ? f.refuse(s, "a second [bios32]") : read_bios32(f, s, &bios32);
    } else if (kind == "sit-record") {
      ok = sit.section < 0 ? f.refuse(s, "[sit-record] before [sit]") : add_sit_record(f, s, &sit);
    } else {
      ok = f.refuse(s, "unknown section [" + std::string(kind) + "]");
    }
    if (!ok) return -1;
  }
  // Order of writing: the BIOS segment, raw regions, then the tables the tool makes.
  std::vector<piece> pieces;
  // The directory is searched for from 0xE0000 to the end of the BIOS segment.
  if (bios32.section >= 0)
    pieces.push_back({.base = FW_BIOS32_LOW, .bytes = std::vector<std::uint8_t>(0x10000, 0)});
  if (!entries.empty() || sit.section >= 0 || bios32.section >= 0)
    pieces.push_back({.base = FW_SEGMENT, .bytes = std::vector<std::uint8_t>(0x10000, 0)});
  // Raw regions were collected apart so that, wherever they stand in the fixture, they come after
  // the zero-filled blocks, which would otherwise wipe them, and before the tables, which
  // overwrite them.
  pieces.insert(pieces.end(), regions.begin(), regions.end());
  for (const auto& e : entries) place_entry(e, &pieces);
  if (sit.section >= 0) {
    std::int64_t pointer = 0;
    // Defaults to the offset of the [sit] address, 0x8100 when neither is given; read_sit's range
    // keeps it within 16 bits.
    if (!f.number(sit.section, "pointer", 0, 0xFFFF, sit.address - FW_SEGMENT, &pointer))
      return -1;
    std::vector<std::uint8_t> p(2);
    le_put16(p.data(), static_cast<std::uint32_t>(pointer));
    pieces.push_back({.base = FW_SIT_POINTER, .bytes = p});
    // The closing record has type 0 and length 0; "end = no" leaves it out.
    if (state_get(state, sit.section, "end", "yes") != "no") {
      sit.bytes.push_back(0);
      sit.bytes.push_back(0);
    }
    pieces.push_back({.base = sit.address, .bytes = sit.bytes});
  }
  if (bios32.section >= 0) place_bios32(bios32, &pieces);
  return to_image(pieces, image, reason);
}

int fw_from_dmi(std::span<const std::uint8_t> entry, std::span<const std::uint8_t> table,
                std::vector<std::uint8_t>* image, std::string* reason) {
  // Only the version is taken from the given entry point. Address, lengths and checksums are made
  // anew, and the result is a 32-bit entry point even for an "_SM3_" input.
  entry_point e;
  if (entry.size() >= 24 && std::memcmp(entry.data(), "_SM3_", 5) == 0) {
    e.major = entry[7];
    e.minor = entry[8];
  } else if (entry.size() >= ENTRY_SIZE && std::memcmp(entry.data(), "_SM_", 4) == 0) {
    e.major = entry[6];
    e.minor = entry[7];
  } else {
    *reason = "no SMBIOS entry point";
    return -1;
  }
  // Whole structures only, ending at the end-of-table structure (type 127).
  std::size_t limit = std::min(table.size(), TABLE_LIMIT);
  std::size_t at = 0;
  while (at + 4 <= limit) {
    std::size_t len = table[at + 1];
    // Room is needed for the formatted area and two NULs. A structure cut short stops the walk
    // with at still just behind the last whole one, so the partial tail is dropped.
    if (len < 4 || at + len + 2 > limit) break;
    std::size_t end = at + len;
    while (end + 1 < limit && !(table[end] == 0 && table[end + 1] == 0)) ++end;
    // Here end stands on the first closing NUL, or the table ran out. With length 8 and the string
    // "AB" it stops at at + 10, and the structure ends at at + 12.
    if (end + 1 >= limit) break;
    end += 2;
    e.count = static_cast<std::uint16_t>(e.count + 1);
    e.max_size = std::max<std::uint16_t>(e.max_size, static_cast<std::uint16_t>(end - at));
    std::uint8_t type = table[at];
    at = end;
    if (type == 127) break;
  }
  if (at == 0) {
    *reason = "no whole SMBIOS structure";
    return -1;
  }
  e.address = FW_SEGMENT;
  e.table = FW_TABLE_BASE;
  e.bytes.assign(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(at));
  std::vector<piece> pieces;
  pieces.push_back({.base = FW_SEGMENT, .bytes = std::vector<std::uint8_t>(0x10000, 0)});
  place_entry(e, &pieces);
  return to_image(pieces, image, reason);
}

}  // namespace tvk
