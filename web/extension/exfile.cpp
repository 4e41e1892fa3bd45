// The stored form of extension references: writer and checked reader.
#include "web/extension/exfile.h"

#include <cstdio>
#include <cstring>

#include "web/config/stored.h"
#include "web/pool/pool.h"
#include "web/pool/strings.h"

namespace {

// A fixed text field: the text cut to size - 1, zero-padded, so that it always ends.
void put_field_at(std::string& out, size_t at, const char* text, size_t size) {
  // Only the text is written here: the padding and the terminator are the zeros
  // ex_append_reference put in the image beforehand. The 60-byte Redirect field thus takes at most
  // 59 characters.
  size_t n = strnlen(text, size - 1);
  std::memcpy(&out[at], text, n);
}

// A null text and an empty one both become a single NUL; the row's slot (0 or 1) is what tells
// them apart on reading.
void put_text(std::string& out, const char* text) {
  if (text) out.append(text);
  out.push_back('\0');
}

uint32_t slot(const void* pointer) { return pointer ? 1 : 0; }

// A list is stored only with rows and a count; the slot and the count then agree.
bool listed(const void* rows, uint32_t count) { return rows != nullptr && count != 0; }

// All rows come first, then all texts in row order, as read_messages expects. A row "en"/"Hi" and
// an end row take 24 bytes of rows, 6 bytes of texts and two lone NULs: 32 bytes. Size is stored
// as 12 for a used row, not as the size in memory.
void append_messages(std::string& out, const KRNOMessage* rows, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    stored_append_u32(out, rows[i].Size ? EX_MESSAGE_ROW : 0);
    stored_append_u32(out, slot(rows[i].Language));
    stored_append_u32(out, slot(rows[i].Content));
  }
  for (uint32_t i = 0; i < count; ++i) {
    put_text(out, rows[i].Language);
    put_text(out, rows[i].Content);
  }
}

// Properties and status rows: Size, Name, DescriptionCount, Description, two words.
template <typename Row>
void append_entries(std::string& out, const Row* rows, uint32_t count, uint32_t Row::*first, uint32_t Row::*second) {
  // The two member pointers select the last words of the row: ReadAccess and WriteAccess for
  // properties, Condition and Status for status rows.
  for (uint32_t i = 0; i < count; ++i) {
    const Row& row = rows[i];
    stored_append_u32(out, row.Size ? EX_ENTRY_ROW : 0);
    stored_append_u32(out, slot(row.Name));
    // A null list with a count, or a list with count 0, is stored as 0 and 0, since read_entries
    // rejects a slot and a count that disagree.
    bool described = listed(row.Description, row.DescriptionCount);
    stored_append_u32(out, described ? row.DescriptionCount : 0);
    stored_append_u32(out, described ? 1 : 0);
    stored_append_u32(out, row.*first);
    stored_append_u32(out, row.*second);
  }
  // Here each name is followed directly by that row's own message rows and texts, before the next
  // row's name. The reader depends on this nesting, as nothing in the data marks where a list
  // begins.
  for (uint32_t i = 0; i < count; ++i) {
    put_text(out, rows[i].Name);
    if (listed(rows[i].Description, rows[i].DescriptionCount))
      append_messages(out, rows[i].Description, rows[i].DescriptionCount);
  }
}

// A cursor over the data that never reads past its end.
struct reader {
  const uint8_t* data;
  size_t length;
  size_t at;

  // The test of at comes first so that length - at cannot wrap around.
  bool has(uint64_t bytes) const { return at <= length && bytes <= length - at; }
  // Unlike text(), this does no check: the caller must have established with has() or take_rows
  // that the four bytes lie within the data.
  uint32_t u32(size_t offset) const { return stored_u32(data + offset); }
  // The text at the cursor, which must end within the data; the cursor moves past its NUL.
  const char* text() {
    // The result points into the data and is not a copy. On failure the cursor stays where it was.
    if (at >= length) return nullptr;
    const void* end = std::memchr(data + at, '\0', length - at);
    if (end == nullptr) return nullptr;
    const char* text = reinterpret_cast<const char*>(data + at);
    at = static_cast<size_t>(static_cast<const uint8_t*>(end) - data) + 1;
    return text;
  }
};

char* duplicate(const char* text, uint32_t* root, uint32_t* group) {
  return TvkKrnoDuplicateString(text, root, group);
}

// The stored rows of a list at the cursor, which must lie within the data, and the rows of
// memory they become: one more than stored, so that a list whose last stored row is not an
// end row still ends. Null (and *out null) when the rows run past the data.
template <typename Row>
Row* take_rows(reader& r, uint32_t count, uint32_t row_size, Row** out, size_t* rows_at, uint32_t* root,
               uint32_t* group, ex_error* error) {
  *out = nullptr;
  // The product is taken in 64 bits: a count of 0x15555556 message rows of 12 bytes is
  // 0x100000008, which would be just 8 in 32 bits and pass. The check also comes before the
  // allocation, so a false count cannot ask for more rows than the data could hold.
  if (!r.has(uint64_t{count} * row_size)) {
    *error = {.at = static_cast<uint32_t>(r.at), .value = count};
    return nullptr;
  }
  *rows_at = r.at;
  // From here the cursor stands at the texts, while rows_at keeps the place of the rows; callers
  // walk both in step.
  r.at += size_t{count} * row_size;
  *out = static_cast<Row*>(TvkKrnoCallocMemory(root, group, size_t{count} + 1, sizeof(Row)));
  return *out;
}

// Message rows and their texts at the cursor.
ex_status read_messages(reader& r, uint32_t count, KRNOMessage** out, uint32_t* root, uint32_t* group, ex_error* error) {
  size_t rows_at = 0;
  KRNOMessage* rows = take_rows(r, count, EX_MESSAGE_ROW, out, &rows_at, root, group, error);
  if (rows == nullptr) return EX_TRUNCATED;
  for (uint32_t i = 0; i < count; ++i) {
    size_t row = rows_at + size_t{i} * EX_MESSAGE_ROW;
    // Kept because reading the language moves the cursor; an error names the start of the row's
    // pair of texts.
    size_t texts_at = r.at;
    // Both texts are present for every row, even for null members, so both must be consumed to
    // keep the cursor in step with the rows.
    const char* language = r.text();
    const char* content = language ? r.text() : nullptr;
    if (content == nullptr) {
      *error = {.at = static_cast<uint32_t>(texts_at), .value = i};
      return EX_TRUNCATED;
    }
    // The stored Size only says used or end row. A used row gets the size of the structure in
    // memory, which differs from the stored 12 where pointers are 8 bytes wide.
    rows[i].Size = r.u32(row) ? sizeof(KRNOMessage) : 0;
    // A slot of 0 gives back null even though an empty text was stored, so null and empty survive
    // the round trip.
    rows[i].Language = r.u32(row + 4) ? duplicate(language, root, group) : nullptr;
    rows[i].Content = r.u32(row + 8) ? duplicate(content, root, group) : nullptr;
  }
  return EX_IMAGE;
}

// One reader serves both row types; list_error lets the caller's status tell whether a property
// row or a status row had the mismatch.
template <typename Row>
ex_status read_entries(reader& r, uint32_t count, Row** out, uint32_t Row::*first, uint32_t Row::*second,
                       ex_status list_error, uint32_t* root, uint32_t* group, ex_error* error) {
  size_t rows_at = 0;
  Row* rows = take_rows(r, count, EX_ENTRY_ROW, out, &rows_at, root, group, error);
  if (rows == nullptr) return EX_TRUNCATED;
  for (uint32_t i = 0; i < count; ++i) {
    size_t row = rows_at + size_t{i} * EX_ENTRY_ROW;
    uint32_t messages = r.u32(row + 8);
    bool described = r.u32(row + 12) != 0;
    // A count of 3 with a slot of 0 stops here with value 3, before this row's name is read.
    if (described != (messages != 0)) {
      *error = {.at = static_cast<uint32_t>(row), .value = messages};
      return list_error;
    }
    size_t name_at = r.at;
    const char* name = r.text();
    if (name == nullptr) {
      *error = {.at = static_cast<uint32_t>(name_at), .value = i};
      return EX_TRUNCATED;
    }
    Row& to = rows[i];
    to.Size = r.u32(row) ? sizeof(Row) : 0;
    to.Name = r.u32(row + 4) ? duplicate(name, root, group) : nullptr;
    to.*first = r.u32(row + 16);
    to.*second = r.u32(row + 20);
    if (described) {
      // The same cursor is passed on, so on return it stands at the next row's name.
      ex_status status = read_messages(r, messages, &to.Description, root, group, error);
      if (status != EX_IMAGE) return status;
      // The count is set only after all messages were read; after a failure it is still 0.
      to.DescriptionCount = messages;
    }
  }
  return EX_IMAGE;
}

// A text field of the image, which must end within its width.
bool take_field(const reader& r, size_t image, uint32_t offset, char* field, size_t size) {
  // This read needs no check of its own, because ex_read_reference has already made sure that the
  // whole image lies within the data.
  const char* text = reinterpret_cast<const char*>(r.data + image + offset);
  size_t n = strnlen(text, size);
  // No NUL was found in the full width, so the copy below would write size + 1 bytes, one past the
  // field.
  if (n == size) return false;
  std::memcpy(field, text, n + 1);
  return true;
}

}  // namespace

void ex_append_reference(std::string& out, const KRNOIsapiReference& r) {
  // The image's place is kept as an offset and not a pointer, because appending may move the
  // string's memory. It also lets several references follow one another in one string.
  size_t image = out.size();
  // Starting from zeros supplies the padding of the text fields and leaves the slots of the three
  // entry points and Next at 0, as nothing below writes them.
  out.append(EX_REFERENCE_SIZE, '\0');
  stored_set_u32(out, image + EX_SIZE, EX_REFERENCE_SIZE);
  put_field_at(out, image + EX_NAME, r.Name, sizeof r.Name);
  put_field_at(out, image + EX_FILE, r.File, sizeof r.File);
  put_field_at(out, image + EX_SCRIPT, r.Script, sizeof r.Script);
  put_field_at(out, image + EX_URL_BASE, r.UrlBase, sizeof r.UrlBase);
  stored_set_u32(out, image + EX_FLAGS, r.Flags);
  // These three flags decide both what the image says and which lists are appended below, so that
  // the two cannot disagree.
  bool descriptions = listed(r.Description, r.DescriptionCount);
  bool properties = listed(r.Properties, r.PropertiesCount);
  bool status = listed(r.Status, r.StatusCount);
  stored_set_u32(out, image + EX_DESCRIPTION_COUNT, descriptions ? r.DescriptionCount : 0);
  stored_set_u32(out, image + EX_DESCRIPTION, descriptions ? 1 : 0);
  stored_set_u32(out, image + EX_PROPERTIES_COUNT, properties ? r.PropertiesCount : 0);
  stored_set_u32(out, image + EX_PROPERTIES, properties ? 1 : 0);
  stored_set_u32(out, image + EX_STATUS_COUNT, status ? r.StatusCount : 0);
  stored_set_u32(out, image + EX_STATUS, status ? 1 : 0);
  stored_set_u32(out, image + EX_HANDLE, r.Handle);
  stored_set_u32(out, image + EX_VERSION_INFO, r.VersionInfo.dwExtensionVersion);
  // The description follows the 4-byte version number: 1092 + 4 + 256 = 1352, where EX_REDIRECT
  // begins.
  put_field_at(out, image + EX_VERSION_INFO + 4, r.VersionInfo.lpszExtensionDesc, sizeof r.VersionInfo.lpszExtensionDesc);
  put_field_at(out, image + EX_REDIRECT, r.Redirect, sizeof r.Redirect);
  put_field_at(out, image + EX_DEVICE_ID, r.DeviceId, sizeof r.DeviceId);
  put_field_at(out, image + EX_EXTENSION_ID, r.ExtensionId, sizeof r.ExtensionId);
  put_field_at(out, image + EX_HOST_NAME, r.HostName, sizeof r.HostName);
  put_field_at(out, image + EX_HOST_INET_ADDRESS, r.HostInetAddress, sizeof r.HostInetAddress);
  put_field_at(out, image + EX_HOST_INET_PORT, r.HostInetPort, sizeof r.HostInetPort);
  // The order is descriptions, properties, status. The reader takes them in the same order, so a
  // change here needs the same change there.
  if (descriptions) append_messages(out, r.Description, r.DescriptionCount);
  if (properties)
    append_entries(out, r.Properties, r.PropertiesCount, &KRNOPropertyList::ReadAccess, &KRNOPropertyList::WriteAccess);
  if (status) append_entries(out, r.Status, r.StatusCount, &KRNOStatusList::Condition, &KRNOStatusList::Status);
}

ex_status ex_read_reference(const uint8_t* data, size_t length, size_t* offset, KRNOIsapiReference* out,
                            uint32_t* root, uint32_t* group, ex_error* error) {
  *error = {.at = 0, .value = 0};
  // The reader works on its own copy of the position; *offset is written only just before the
  // successful return, so after an error it still names the start of the image.
  reader r{.data = data, .length = length, .at = *offset};
  if (r.at >= length) return EX_END;
  // The size word needs four bytes; one to three left over count as truncated, not as the end.
  if (!r.has(4)) {
    *error = {.at = static_cast<uint32_t>(r.at), .value = 0};
    return EX_TRUNCATED;
  }
  size_t image = r.at;
  uint32_t size = r.u32(image);
  // A zero size word ends the records even when more data follows.
  if (size == 0) return EX_END;
  // The size is judged before the length, so a record of another size is reported as a size error
  // even when it is also cut short.
  if (size != EX_REFERENCE_SIZE) {
    *error = {.at = static_cast<uint32_t>(image), .value = size};
    return EX_SIZE_ERROR;
  }
  if (!r.has(EX_REFERENCE_SIZE)) {
    *error = {.at = static_cast<uint32_t>(image), .value = size};
    return EX_TRUNCATED;
  }
  *out = KRNOIsapiReference{};
  out->Size = sizeof(KRNOIsapiReference);
  struct text_field {
    uint32_t offset;
    char* field;
    size_t size;
  };
  const text_field fields[] = {
      {EX_NAME, out->Name, sizeof out->Name},
      {EX_FILE, out->File, sizeof out->File},
      {EX_SCRIPT, out->Script, sizeof out->Script},
      {EX_URL_BASE, out->UrlBase, sizeof out->UrlBase},
      {EX_VERSION_INFO + 4, out->VersionInfo.lpszExtensionDesc, sizeof out->VersionInfo.lpszExtensionDesc},
      {EX_REDIRECT, out->Redirect, sizeof out->Redirect},
      {EX_DEVICE_ID, out->DeviceId, sizeof out->DeviceId},
      {EX_EXTENSION_ID, out->ExtensionId, sizeof out->ExtensionId},
      {EX_HOST_NAME, out->HostName, sizeof out->HostName},
      {EX_HOST_INET_ADDRESS, out->HostInetAddress, sizeof out->HostInetAddress},
      {EX_HOST_INET_PORT, out->HostInetPort, sizeof out->HostInetPort},
  };
  // All text fields are checked before any list is built, so a text error leaves nothing allocated
  // in the group. The error's value is the field's offset within the image and tells which field
  // it was.
  for (const auto& f : fields)
    if (!take_field(r, image, f.offset, f.field, f.size)) {
      *error = {.at = static_cast<uint32_t>(image + f.offset), .value = f.offset};
      return EX_TEXT_ERROR;
    }
  out->Flags = r.u32(image + EX_FLAGS);
  out->VersionInfo.dwExtensionVersion = r.u32(image + EX_VERSION_INFO);
  uint32_t descriptions = r.u32(image + EX_DESCRIPTION_COUNT);
  uint32_t properties = r.u32(image + EX_PROPERTIES_COUNT);
  uint32_t status = r.u32(image + EX_STATUS_COUNT);
  bool has_descriptions = r.u32(image + EX_DESCRIPTION) != 0;
  bool has_properties = r.u32(image + EX_PROPERTIES) != 0;
  bool has_status = r.u32(image + EX_STATUS) != 0;
  // The reads above used fixed places in the image; the cursor now moves past it to the first
  // list.
  r.at = image + EX_REFERENCE_SIZE;

  // Each list's slot and count are compared just before that list is read, so a mismatch in a
  // later list is found after the earlier ones were built.
  if (has_descriptions != (descriptions != 0)) {
    *error = {.at = static_cast<uint32_t>(image + EX_DESCRIPTION), .value = descriptions};
    return EX_DESCRIPTION_ERROR;
  }
  if (has_descriptions) {
    ex_status result = read_messages(r, descriptions, &out->Description, root, group, error);
    if (result != EX_IMAGE) return result;
    out->DescriptionCount = descriptions;
  }
  if (has_properties != (properties != 0)) {
    *error = {.at = static_cast<uint32_t>(image + EX_PROPERTIES), .value = properties};
    return EX_PROPERTIES_ERROR;
  }
  if (has_properties) {
    // Properties and status rows have the same stored layout and differ only in the members filled
    // and the error code for their messages.
    ex_status result = read_entries(r, properties, &out->Properties, &KRNOPropertyList::ReadAccess,
                                    &KRNOPropertyList::WriteAccess, EX_PROPERTIES_LIST_ERROR, root, group, error);
    if (result != EX_IMAGE) return result;
    out->PropertiesCount = properties;
  }
  if (has_status != (status != 0)) {
    *error = {.at = static_cast<uint32_t>(image + EX_STATUS), .value = status};
    return EX_STATUS_ERROR;
  }
  if (has_status) {
    ex_status result = read_entries(r, status, &out->Status, &KRNOStatusList::Condition, &KRNOStatusList::Status,
                                    EX_STATUS_LIST_ERROR, root, group, error);
    if (result != EX_IMAGE) return result;
    out->StatusCount = status;
  }
  *offset = r.at;
  return EX_IMAGE;
}

// A size of 100 found at offset 2036 by a reader "R" gives "R: size 00000064(000007F4) error
// @000007F4". Lines are cut to 159 characters.
std::string ex_error_text(const char* reader, ex_status status, const ex_error& e) {
  char line[160];
  switch (status) {
    case EX_SIZE_ERROR:
      std::snprintf(line, sizeof line, "%s: size %08X(%08X) error @%08X", reader, e.value, EX_REFERENCE_SIZE, e.at);
      break;
    // The value depends on where the data ended: the count when rows did not fit, the row's index
    // when a text did not end, 2036 for a cut image, 0 for a cut size word.
    case EX_TRUNCATED:
      std::snprintf(line, sizeof line, "%s: truncated @%08X(%08X)", reader, e.at, e.value);
      break;
    case EX_TEXT_ERROR:
      std::snprintf(line, sizeof line, "%s: text error @%08X", reader, e.at);
      break;
    case EX_DESCRIPTION_ERROR:
      std::snprintf(line, sizeof line, "%s: description error @%08X", reader, e.at);
      break;
    case EX_PROPERTIES_ERROR:
      std::snprintf(line, sizeof line, "%s: properties error @%08X(%08X)", reader, e.at, e.value);
      break;
    case EX_STATUS_ERROR:
      std::snprintf(line, sizeof line, "%s: status error @%08X(%08X)", reader, e.at, e.value);
      break;
    case EX_PROPERTIES_LIST_ERROR:
      std::snprintf(line, sizeof line, "%s: properties list error @%08X(%08X)", reader, e.at, e.value);
      break;
    case EX_STATUS_LIST_ERROR:
      std::snprintf(line, sizeof line, "%s: status list error @%08X(%08X)", reader, e.at, e.value);
      break;
    // EX_IMAGE and EX_END are not errors and give an empty text.
    default:
      line[0] = '\0';
  }
  return line;
}
