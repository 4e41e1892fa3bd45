// Status updates of extensions. Only what changed counts: an update that repeats the item's
// values writes nothing.
#include "web/extension/status.h"

#include "web/extension/lists.h"
#include "web/extension/registry.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/pool/pool.h"

namespace {

// stricmp tells texts of different lengths apart.
bool same_name(const char* a, const char* b) { return a && b && stricmp(a, b) == 0; }

}  // namespace

extern "C" {

// Walks every extension of the given name and changes the first status item that matches in each.
// Null pointers for the messages, condition or status value leave that part as it is, and so does
// a message count of 0. The section is held from the walk to the save, which reads the same list.
int KRNOStatusUpdate(KRNOWorkingSet* ws, const char* extension, const char* status, uint32_t count,
                     const KRNOMessage* messages, const uint32_t* condition, const uint32_t* status_value) {
  if (ws == nullptr || extension == nullptr || status == nullptr) return 0;
  bool changed = false;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  for (KRNOIsapiReference* r = ws->ws_extensions; r; r = r->Next) {
    if (!same_name(r->Name, extension) || r->Status == nullptr) continue;
    KRNOStatusList* row = nullptr;
    for (uint32_t i = 0; i < r->StatusCount && r->Status[i].Size != 0; ++i)
      if (same_name(r->Status[i].Name, status)) {
        row = &r->Status[i];
        break;
      }
    if (row == nullptr) continue;
    if (messages != nullptr && count != 0) {
      // A different number of rows replaces the whole list, while an equal number updates the
      // texts in place.
      if (count != row->DescriptionCount) {
        TvkKrnoFreeKRNOMessage(&row->Description, &row->DescriptionCount);
        TvkKrnoCopyKRNOMessage(&row->Description, &row->DescriptionCount, messages, count, &ws->ws_root, &ws->ws_group);
        changed = true;
      } else {
        // Rows are paired by position: a pair whose languages differ or are missing is passed
        // over, not searched for elsewhere.
        for (uint32_t i = 0; i < count && row->Description && row->Description[i].Size != 0 && messages[i].Size != 0; ++i) {
          KRNOMessage& mine = row->Description[i];
          const KRNOMessage& given = messages[i];
          if (mine.Language == nullptr || given.Language == nullptr || stricmp(mine.Language, given.Language) != 0)
            continue;
          const char* old_text = mine.Content ? mine.Content : "";
          const char* new_text = given.Content ? given.Content : "";
          if (stricmp(old_text, new_text) == 0) continue;
          // An equal text has already been skipped, so a caller that passes the item's own text
          // does not have it freed here.
          pool_free_if_used(mine.Content);
          mine.Content = ws_strdup(ws, new_text);
          changed = true;
        }
      }
    }
    if (condition != nullptr && *condition != row->Condition) {
      row->Condition = *condition;
      changed = true;
    }
    if (status_value != nullptr && *status_value != row->Status) {
      row->Status = *status_value;
      changed = true;
    }
  }
  // One save after the loop covers all the extensions changed.
  if (changed) TvkKrnoSaveIsapiExtension(ws);
  return changed ? 1 : 0;
}

}  // extern "C"
