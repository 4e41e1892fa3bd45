// Listings of the pools: the debug-output dump of one root, and the script objects and HTML
// of the debug pages. The pages' writers run outside critical section 0 (a page writer may
// take section 7, which comes before 0), so they are fed from a copy taken under the lock.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "web/debug/debug.h"
#include "web/os/system.h"
#include "web/os/text.h"
#include "web/pool/pool.h"
#include "web/pool/pool_table.h"

namespace {

struct block_view {
  // Four characters of the block header's signature and a NUL, so that the page code can use
  // strcmp on it.
  char signature[5];
  unsigned long block;
  unsigned long data;
  uint32_t size;
  const char* unit;
  uint32_t line;
  uint32_t time;
};

// One pool as it stood under the lock. The name is copied because its text may lie in pool memory
// that is freed once the lock is left; unit stays a plain pointer.
struct pool_view {
  unsigned long address;
  uint32_t group;
  uint32_t size;
  uint32_t largest;
  std::string name;
  const char* unit;
  uint32_t line;
  uint32_t time;
  std::vector<block_view> blocks;
};

struct root_view {
  uint32_t slot;
  std::vector<pool_view> pools;
};

// Copies every used root under one hold of the lock, so that the roots, pools and blocks belong to
// the same moment. Empty roots are left out, and without with_blocks each pool's block list stays
// empty.
std::vector<root_view> snapshot(bool with_blocks) {
  std::vector<root_view> roots;
  pool_guard guard;
  for (uint32_t slot = 1; slot < POOL_ROOTS; ++slot) {
    pool_header* pool = pool_root_head(slot);
    if (pool == nullptr) continue;
    // The reference stays valid while the pools are added, since the next root is appended only
    // after this one is complete.
    root_view& root = roots.emplace_back(root_view{.slot = slot, .pools = {}});
    for (; pool; pool = pool->ph_next) {
      pool_block* base = pool_base(pool);
      pool_view view{.address = pool_address(pool),
                     .group = pool->ph_group,
                     .size = pool->ph_size,
                     .largest = base->pb_size,
                     .name = pool->ph_name ? pool->ph_name : "",
                     .unit = base->pb_unit,
                     .line = base->pb_line,
                     .time = base->pb_time,
                     .blocks = {}};
      // Walks the blocks in the order pool_after gives, used and free alike, until it answers 0.
      if (with_blocks)
        for (uint32_t offset = POOL_FIRST; offset != 0; offset = pool_after(pool, offset)) {
          pool_block* block = pool_block_at(pool, offset);
          block_view b{.signature = {},
                       .block = pool_address(block),
                       .data = pool_address(block) + POOL_HEADER_SIZE,
                       .size = block->pb_size,
                       .unit = block->pb_unit,
                       .line = block->pb_line,
                       .time = block->pb_time};
          // The header's signature has no NUL; the fifth byte, zeroed above, ends the copy.
          std::memcpy(b.signature, block->pb_signature, 4);
          view.blocks.push_back(b);
        }
      root.pools.push_back(std::move(view));
    }
  }
  return roots;
}

// The page code passes one buffer for all its lines, so use the result before the next call and
// call this only once in an argument list.
const char* date_of(uint32_t time, char* buffer, size_t size) {
  if (time == 0) return "[unknown]";
  return os_local_date(static_cast<time_t>(time), buffer, size);
}

// Keeps a null pointer from reaching a %s.
const char* unit_of(const char* unit) { return unit ? unit : "unknown"; }

// "Root=%d" and "Pool=%p" of an "&"-separated query.
struct dump_selection {
  // Flags apart from the values, because Root=0 is a real choice and must differ from no choice at
  // all.
  bool root = false;
  int root_value = 0;
  bool pool = false;
  unsigned long pool_address = 0;
};

// Each field is tried against both patterns and unknown ones are ignored. A repeated field
// overwrites the earlier one, so "Root=1&Root=3" selects 3; a null query selects nothing and so
// lists everything.
dump_selection parse_selection(const char* query) {
  dump_selection selection;
  os_each_field(query, [&](std::string_view text) {
    // sscanf needs a NUL at the end, while the view is followed by the rest of the query.
    std::string field(text);
    void* pointer = nullptr;
    if (std::sscanf(field.c_str(), "Root=%d", &selection.root_value) == 1) selection.root = true;
    if (std::sscanf(field.c_str(), "Pool=%p", &pointer) == 1) {
      selection.pool = true;
      selection.pool_address = reinterpret_cast<unsigned long>(pointer);
    }
  });
  return selection;
}

}  // namespace

extern "C" {

// Writes straight from the live pools and holds the pools' section throughout. Debug output has
// section 1, which every other section may precede, so the lock order is kept.
void TvkKrnoDumpPools(uint32_t root) {
  const char* name = "TvkKrnoDumpPools";
  if (root == 0 || root >= POOL_ROOTS) {
    DebugOutput("%s: invalid root %d\n", name, static_cast<int>(root));
    return;
  }
  pool_guard guard;
  DebugOutput("%s: root %d\n", name, static_cast<int>(root));
  int number = 0;
  long total = 0;
  long free = 0;
  for (pool_header* pool = pool_root_head(root); pool; pool = pool->ph_next) {
    pool_block* base = pool_base(pool);
    ++number;
    total += pool->ph_size;
    DebugOutput("%s: %016lX/%5d %s(%016lX) %s#%d base %016lX/%5d %016lX\n", name,
                pool_address(pool), static_cast<int>(pool->ph_size),
                pool->ph_name ? pool->ph_name : "", static_cast<unsigned long>(pool->ph_group),
                unit_of(base->pb_unit), static_cast<int>(base->pb_line), pool_address(base),
                static_cast<int>(base->pb_size),
                base->pb_next ? pool_address(pool_block_at(pool, base->pb_next)) : 0UL);
    // The listing may run on damaged memory: follow only links that lead further on.
    for (uint32_t offset = base->pb_next; offset != 0;) {
      // An offset from here on lies outside the pool, and reading a header there would leave its
      // memory.
      if (offset >= POOL_DATA + pool->ph_size) break;
      pool_block* block = pool_block_at(pool, offset);
      free += block->pb_size;
      DebugOutput("%s: %016lX [%016lX %016lX/%5d'%4.4s'] %016lX\n", name, pool_address(block),
                  pool_address(pool_block_at(pool, block->pb_previous)),
                  block->pb_next ? pool_address(pool_block_at(pool, block->pb_next)) : 0UL,
                  static_cast<int>(block->pb_size), block->pb_signature,
                  pool_address(block) + POOL_HEADER_SIZE);
      // Offsets must rise, so a link back or to the block itself cannot make the walk endless. The
      // 0 that ends the list stops here as well. After a damaged link, the free total covers only
      // the blocks reached.
      if (block->pb_next <= offset) break;
      offset = block->pb_next;
    }
  }
  DebugOutput("%s: number %d total %ld free %ld\n", name, number, total, free);
}

// Roots are numbered by their order among the used ones, not by slot: with slots 1 and 4 in use
// the script gets 0 and 1. Pool numbers run on across the roots.
void TvkKrnoDumpMemoryPoolObject(void* context, KRNOWriter writer) {
  if (writer == nullptr) return;
  int pool_number = 0;
  int root_number = 0;
  // The snapshot lives until the loop ends, but its lock is already released, so the writer is
  // free to take other sections.
  for (const root_view& root : snapshot(false)) {
    long total = 0;
    long largest = 0;
    for (const pool_view& pool : root.pools) {
      writer(context,
             "MemoryPool[%d] = new ObjectMemoryPool(\r\n%d,\r\n\"%016lX\",\r\n\"%016lX\",\r\n"
             "%d,\r\n%d,\r\n\"%s\");\r\n",
             pool_number++, root_number, pool.address, static_cast<unsigned long>(pool.group),
             static_cast<int>(pool.size), static_cast<int>(pool.largest), pool.name.c_str());
      total += pool.size;
      // A sum over the pools, not a maximum: largest blocks of 100 and 300 bytes give 400.
      largest += pool.largest;
    }
    // Comes after the root's pools, because its two sums are complete only then.
    writer(context, "MemoryRoot[%d] = new ObjectMemoryRoot(\r\n%d,\r\n%d);\r\n", root_number,
           static_cast<int>(total), static_cast<int>(largest));
    ++root_number;
  }
  // Both numbers were raised after each use, so they are now the counts; with no used root both
  // are 0.
  writer(context, "\r\nMemoryRootCount = %d;\r\nMemoryPoolCount = %d;\r\n\r\n", root_number,
         pool_number);
}

void TvkKrnoDumpMemoryObject(void* context, const char* query, KRNOWriter writer) {
  if (writer == nullptr) return;
  dump_selection selection = parse_selection(query);
  char date[64];
  for (const root_view& root : snapshot(true)) {
    // The query counts roots from 0 and the slots start at 1: Root=0 selects slot 1. The heading
    // below subtracts the 1 again.
    if (selection.root && root.slot != static_cast<uint32_t>(selection.root_value + 1)) continue;
    writer(context, "Memory Root %d\r\n", static_cast<int>(root.slot - 1));
    long total = 0;
    long free = 0;
    int index = 0;
    for (const pool_view& pool : root.pools) {
      // Sums are taken before the pool filter, so they cover the whole root even when a single
      // pool is shown.
      total += pool.size;
      for (const block_view& block : pool.blocks)
        if (std::strcmp(block.signature, "free") == 0) free += block.size;
      // The number is also used up by pools that are filtered out, so a pool keeps the same number
      // in the full listing and alone.
      int number = index++;
      if (selection.pool && pool.address != selection.pool_address) continue;
      writer(context,
             "\r\n  Pool[%2d] is %016lX group %016lX\r\n  Name <b>%s</b> Size <b>%5d</b> bytes\r\n"
             "  Source <b>%s#%d</b> accessed the pool on <b>%s</b>\r\n"
             "  Largest free block in pool is <b>%5d</b> bytes\r\n",
             number, pool.address, static_cast<unsigned long>(pool.group), pool.name.c_str(),
             static_cast<int>(pool.size), unit_of(pool.unit), static_cast<int>(pool.line),
             date_of(pool.time, date, sizeof date), static_cast<int>(pool.largest));
      for (const block_view& block : pool.blocks) {
        // Only used blocks get a link, which carries the data address and size to the dump page.
        // Blocks with any other signature are listed as plain text.
        if (std::strcmp(block.signature, "used") == 0)
          writer(context,
                 "      %4.4s <a href='dbgdump.htm?Address=%016lX&Size=%d'   "
                 "title='Block = %016lX Data = %016lX'>%5d</a> bytes <b>%12s#%-5d</b> %s\r\n",
                 block.signature, block.data, static_cast<int>(block.size), block.block,
                 block.data, static_cast<int>(block.size), unit_of(block.unit),
                 static_cast<int>(block.line), date_of(block.time, date, sizeof date));
        else
          writer(context,
                 "      <b>%4.4s</b> <b title='Block = %016lX Data = %016lX'>%5d</b> bytes "
                 "<b>%12s#%-5d</b> %s\r\n",
                 block.signature, block.block, block.data, static_cast<int>(block.size),
                 unit_of(block.unit), static_cast<int>(block.line),
                 date_of(block.time, date, sizeof date));
      }
    }
    // Written once for each root, with that root's sums, and left out when the query names a root.
    if (!selection.root)
      writer(context,
             "\r\n  Total Memory in all pools = %d\r\n  Total Free Memory in all pools = %d\r\n\n",
             static_cast<int>(total), static_cast<int>(free));
  }
}

}  // extern "C"

// Fills out with the bytes of the range that lie in used blocks and leaves 0xFF elsewhere; out
// must hold size bytes. For address 1000 and size 100, a used block with 30 data bytes at 1040
// fills out[40] to out[69].
void pool_copy_used(const void* address, size_t size, unsigned char* out) {
  std::memset(out, 0xFF, size);
  auto from = reinterpret_cast<uintptr_t>(address);
  // A range running past the top of the address space would wrap to a small end and match nothing,
  // so its end is held at the highest address.
  uintptr_t to = from + size < from ? UINTPTR_MAX : from + size;
  // Held until the copying is done, so that no block found as used is freed before its bytes are
  // read.
  pool_guard guard;
  // The search does not stop at a match, since one range can touch several blocks and pools.
  for (uint32_t root = 1; root < POOL_ROOTS; ++root)
    for (pool_header* pool = pool_root_head(root); pool; pool = pool->ph_next)
      for (uint32_t offset = POOL_FIRST; offset != 0; offset = pool_after(pool, offset)) {
        pool_block* block = pool_block_at(pool, offset);
        // Skips free blocks and headers; the header's four characters have no NUL, hence memcmp.
        if (std::memcmp(block->pb_signature, "used", 4) != 0) continue;
        auto data = reinterpret_cast<uintptr_t>(block) + POOL_HEADER_SIZE;
        uintptr_t low = data > from ? data : from;
        uintptr_t high = data + block->pb_size < to ? data + block->pb_size : to;
        // Without an overlap low is not below high: a block ending at 900 against a range from
        // 1000 gives 1000 and 900, and the unsigned difference would be huge.
        if (low < high) pool_copy_reachable(out + (low - from), reinterpret_cast<const void*>(low), high - low);
      }
}
