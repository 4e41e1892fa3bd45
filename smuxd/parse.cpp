// The parse layer: current token, string and number taking, error reporting.
#include "smuxd/parse.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "agentlib/build.h"
#include "agentlib/log.h"

namespace {

// The SMUX daemon of each package build, in the order of tvk::package.
constexpr const char* program_names[] = {"tvgfdtnsmuxd", "tvgsvrsmuxd", "tvgstorsmuxd",
                                         "tvgnicsmuxd"};
static_assert(std::size(program_names) == std::size(tvk::build_table));

struct parse_state {
  const char* file_name = "";
  int result = 0;
  int errors = 0;
  int kind = TOKEN_EOF;
  char text[TOKEN_SIZE] = "";
};

parse_state ps;

// Copies text into out (size bytes), cut to fit with "..." marking the cut.
void fit(char* out, std::size_t size, const char* text) {
  std::size_t length = std::strlen(text);
  if (length < size) {
    std::memcpy(out, text, length + 1);
    return;
  }
  constexpr std::size_t mark = 3;
  std::size_t keep = size > mark ? size - 1 - mark : 0;
  std::memcpy(out, text, keep);
  std::snprintf(out + keep, size - keep, "%s", "...");
}

}  // namespace

const char* parse_program() { return program_names[static_cast<int>(tvk::build.pkg)]; }

int parse_init(const char* path, std::span<const keyword_row> table) {
  switch (scan_open(path)) {
    case SCAN_NO_FILE:
      fatal_exit("parse: Can't open configuration file %s  (SM1106)", path);
    case SCAN_NO_MEMORY:
      fatal_exit("parse: Can't allocate memory for %s  (SM1104)\n", "file buffer");
    default:
      break;
  }
  ps.file_name = path;
  ps.result = 0;
  ps.errors = 0;
  ps.kind = TOKEN_EOF;
  ps.text[0] = '\0';
  switch (keywords_load(table)) {
    case KEYWORDS_NO_MEMORY:
      write_log(stderr, "parse: Can't allocate memory for %s  (SM1104)\n", "keyword node");
      return -1;
    case KEYWORDS_DUPLICATE:
      write_log(stderr, "parse: Can't allocate memory for %s  (SM1104)\n", "keyword insert");
      return -1;
    default:
      return 0;
  }
}

int parse_next() {
  ps.kind = get_token(ps.text);
  if (ps.kind == TOKEN_FAULT) {
    if (scan_fault() == SCAN_FAULT_TOO_LONG) fatal_exit("parse: Input line too large  (SM1107)");
    parse_error(scan_fault_detail(), scan_line(), 1);
  }
  return ps.kind;
}

int parse_kind() { return ps.kind; }
const char* parse_text() { return ps.text; }
std::int32_t parse_value() { return token_value(); }

bool is_string_kind(int kind) {
  return kind == TOKEN_STRING || kind == TOKEN_WORD || kind == TOKEN_DASH;
}

int expect_string(char* destination, std::size_t size, int advance) {
  int taken = EXPECT_NONE;
  if (!is_string_kind(ps.kind)) {
    parse_error("Expect string", scan_line(), 0);
  } else if (std::strlen(ps.text) <= size - 1) {
    std::memcpy(destination, ps.text, std::strlen(ps.text) + 1);
    taken = EXPECT_OK;
  } else {
    std::memcpy(destination, ps.text, size - 1);
    destination[size - 1] = '\0';
    char range[32];
    std::snprintf(range, sizeof range, "\" range 1-%d characters\n", static_cast<int>(size - 1));
    parse_error_quoted("\"", ps.text, range, scan_line(), 0);
    taken = EXPECT_CUT;
  }
  if (advance) parse_next();
  return taken;
}

int expect_number(void* destination, int size_code, int advance) {
  if (ps.kind != TOKEN_NUMBER) parse_error("Expect number", scan_line(), 1);
  std::int32_t value = token_value();
  if (size_code >= 1 && size_code <= 2) {
    auto low = static_cast<std::uint8_t>(value);
    std::memcpy(destination, &low, sizeof low);
  } else if (size_code >= 3 && size_code <= 4) {
    auto low = static_cast<std::uint16_t>(value);
    std::memcpy(destination, &low, sizeof low);
  } else if (size_code >= 5 && size_code <= 8) {
    std::memcpy(destination, &value, sizeof value);
  }
  if (advance) parse_next();
  return 0;
}

void parse_error(const char* detail, int line, int fatal) {
  // The file name gives way ("...") when the line would not fit.
  char text[PARSE_LINE_SIZE];
  int frame = std::snprintf(nullptr, 0, "%s: : line %d: %s  (SMUX4026)\n", parse_program(),
                            line, detail);
  std::size_t room = frame >= 0 && static_cast<std::size_t>(frame) + 4 < PARSE_LINE_SIZE
                         ? PARSE_LINE_SIZE - 1 - static_cast<std::size_t>(frame)
                         : 3;
  std::size_t length = std::strlen(ps.file_name);
  bool cut = length > room;
  int keep = static_cast<int>(cut ? room - 3 : length);
  std::snprintf(text, sizeof text, "%s: %.*s%s: line %d: %s  (SMUX4026)\n", parse_program(),
                keep, ps.file_name, cut ? "..." : "", line, detail);
  ps.result = -1;
  if (fatal) fatal_exit("%s", text);
  if (++ps.errors >= PARSE_MAX_ERRORS) fatal_exit("%s", "\nToo many errors, exiting...");
  write_log(stderr, "%s", text);
}

void parse_error_quoted(const char* before, const char* text, const char* after, int line,
                        int fatal) {
  char detail[PARSE_DETAIL_SIZE];
  std::size_t frame = std::strlen(before) + std::strlen(after);
  char quoted[PARSE_DETAIL_SIZE];
  fit(quoted, frame < PARSE_DETAIL_SIZE ? PARSE_DETAIL_SIZE - frame : 1, text);
  std::snprintf(detail, sizeof detail, "%s%s%s", before, quoted, after);
  parse_error(detail, line, fatal);
}

void parse_close() {
  keywords_free();
  scan_close();
}

int parse_result() { return ps.result; }

void parse_after_keyword() {
  parse_next();
  if (ps.kind == TOKEN_EQUAL) parse_next();
}

namespace {

void parse_statements(std::span<const statement_row> statements) {
  parse_next();
  while (ps.kind != TOKEN_EOF) {
    int line = token_line();
    const statement_row* row = nullptr;
    for (const statement_row& candidate : statements) {
      if (candidate.code == ps.kind) {
        row = &candidate;
        break;
      }
    }
    if (row != nullptr) {
      row->parse(line);
    } else {
      parse_error_quoted("keyword \"", ps.text, "\" not found", line, 0);
      parse_next();
    }
  }
}

}  // namespace

int parse_file(const char* path, std::span<const keyword_row> keywords,
               std::span<const statement_row> statements) {
  int result = -1;
  if (parse_init(path, keywords) == 0) {
    parse_statements(statements);
    result = parse_result();
  }
  parse_close();
  return result;
}
