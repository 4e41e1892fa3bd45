// The model's event check and refresh: host controllers, path states, the controllers
// behind them, the host controllers' storage-system lists, the attachments and the
// redundancy view of host controllers that reach the same storage systems.
#include "agents/fca/refresh.h"

#include <cstring>
#include <new>

#include "agents/fca/chain.h"
#include "agents/fca/controller.h"
#include "agents/fca/drives.h"
#include "agents/fca/fcacmd.h"
#include "platform/dev/le.h"

namespace {

using tvk::le_get16;

constexpr std::size_t IDENTIFY_SIZE = 512;
constexpr std::uint8_t FIBRE_ATTACHED = 2;
constexpr std::uint8_t SCSI_ATTACHED = 3;
constexpr std::uint8_t STORAGE_SYSTEM_DEVICE = 2;  // device type of a fibre attachment
constexpr int PRESENT_MAP = 18;                    // identify controller, 4 bytes
constexpr int EXTENDED_PRESENT_MAP = 54;           // 16 bytes

auto fibre_key = [](const FcaFibreAttachment* a) { return a->index; };
auto scsi_key = [](const FcaScsiAttachment* a) { return a->index; };

std::uint8_t host_condition(std::uint8_t status) {
  switch (status) {
    case 3: case 4: case 6: return FCA_CONDITION_FAILED;
    case 5: return FCA_CONDITION_DEGRADED;
    case 1: return FCA_CONDITION_OTHER;
    default: return FCA_CONDITION_OK;
  }
}

// Drives hot-added or pulled change the present maps: the physical drives are built anew
// from them. Both maps are kept, as a storage system reports its drives in one of them.
int check_present_maps(FcaHandle* path, FcaBox* box, const std::uint8_t* identify) {
  std::uint8_t now[FCA_PRESENT_COPY_SIZE];
  std::memcpy(now, identify + PRESENT_MAP, 4);
  std::memcpy(now + 4, identify + EXTENDED_PRESENT_MAP, 16);
  if (std::memcmp(now, box->present_copy, sizeof now) == 0) return 0;
  std::memcpy(box->present_copy, now, sizeof now);
  return build_physical_drives(path, box, identify);
}

int add_attachments(FcaList* list, const FcaHost& host, const FcaPath& path) {
  const FcaBox& box = *path.box;
  if (box.connection_type == FIBRE_ATTACHED) {
    auto* a = new (std::nothrow) FcaFibreAttachment{};
    if (a == nullptr) return -1;
    a->host_index = host.index;
    a->host_port = 1;
    a->device_type = STORAGE_SYSTEM_DEVICE;
    a->device_index = box.number;
    a->device_port = static_cast<std::uint8_t>(path.slot + 1);
    a->index = fca_fibre_index(a->host_index, a->host_port, a->device_type, a->device_index, a->device_port);
    chain_insert(&list->fibre_attachments, a, fibre_key);
  } else if (box.connection_type == SCSI_ATTACHED) {
    std::uint8_t port = 0, target = 0, lun = 0;
    if (GetFcaBoxScsiAddress(path.handle, &port, &target, &lun) != 0) return 0;  // none this cycle
    auto* a = new (std::nothrow) FcaScsiAttachment{};
    if (a == nullptr) return -1;
    a->controller = host.slot;
    a->port = port;
    a->target = target;
    a->lun = lun;
    a->index = fca_scsi_index(host.slot, port, target, lun);
    a->box = box.number;
    a->io_slot = path.number;
    a->path_status = path.state;
    a->path_condition = path.state == FCA_PATH_ALIVE ? FCA_CONDITION_OK
                        : path.state == FCA_PATH_DEAD ? FCA_CONDITION_FAILED
                                                  : FCA_CONDITION_OTHER;
    chain_insert(&list->scsi_attachments, a, scsi_key);
  }
  return 0;
}

// The paths of one host controller. An alive path whose identify controller fails ends
// them for this cycle. 0 or the first failure.
int refresh_paths(FcaList* list, FcaHost* host) {
  int result = 0;
  auto keep = [&result](int rc) {
    if (rc != 0 && result == 0) result = rc;
  };
  host->boxes[0] = 0;
  std::uint8_t identify[IDENTIFY_SIZE];
  for (FcaPath* p = host->paths; p != nullptr; p = p->next) {
    FcaBox* box = p->box;
    if (box == nullptr) continue;  // never identified
    // A dead path is told before anything is asked through it.
    p->state = IsFcaBoxAlive(p->handle) == 1 ? FCA_PATH_ALIVE : FCA_PATH_DEAD;
    const std::uint8_t* read = nullptr;
    if (p->state == FCA_PATH_ALIVE) {
      std::memset(identify, 0, sizeof identify);
      if (int rc = fca_identify_controller(p->handle, identify); rc != 0) {
        keep(rc);
        break;
      }
      keep(check_present_maps(p->handle, box, identify));
      read = identify;
    }
    fca_sorted_insert(host->boxes, FCA_BOX_LIST_SIZE, box->number);
    keep(fca_refresh_controller(list, box, p, read));
    keep(add_attachments(list, *host, *p));
    host->overall_condition = fca_worse(host->overall_condition, box->overall_condition);
  }
  return result;
}

bool same_storage_systems(const FcaHost& a, const FcaHost& b) {
  if (a.boxes[0] != b.boxes[0] || a.tape_controllers[0] != b.tape_controllers[0]) return false;
  return std::memcmp(a.boxes + 1, b.boxes + 1, sizeof a.boxes[0] * a.boxes[0]) == 0;
}

// Host controllers that reach the same storage systems back each other up: both failed
// fail the pair, one failed degrades it.
std::uint8_t redundancy_view(const FcaList& list, const FcaHost& host) {
  std::uint8_t view = host.condition;
  for (const FcaHost* other = list.hosts; other != nullptr; other = other->next) {
    if (other == &host || !same_storage_systems(host, *other)) continue;
    const std::uint8_t a = host.condition, b = other->condition;
    if (a == FCA_CONDITION_FAILED && b == FCA_CONDITION_FAILED) view = FCA_CONDITION_FAILED;
    else if (a == FCA_CONDITION_FAILED || b == FCA_CONDITION_FAILED) view = FCA_CONDITION_DEGRADED;
    else view = fca_worse(a, b);
  }
  return view;
}

}  // namespace

bool fca_event_changes_configuration(const std::uint8_t* e) {
  const std::uint16_t cls = le_get16(e + 4), subclass = le_get16(e + 6), detail = le_get16(e + 8);
  switch (cls) {
    case 0: return subclass == 1 && detail == 0;
    case 1:
    case 6: return true;
    case 5:
      if (subclass == 3) return true;
      return subclass == 0 && detail == 0 && (e[12] == 2 || e[13] == 2 || e[13] == 12 || e[12] == e[13]);
    default: return false;
  }
}

int fca_event_check(FcaList* list) {
  int result = 0;
  std::uint8_t event[FCA_EVENT_SIZE];
  for (FcaHost* h = list->hosts; h != nullptr; h = h->next) {
    for (FcaPath* p = h->paths; p != nullptr; p = p->next) {
      for (int n = 0; n < FCA_EVENTS_PER_CHECK; ++n) {
        std::memset(event, 0, sizeof event);
        if (int rc = ReadFcaBoxEvents(p->handle, event); rc != 0) {
          if (result == 0) result = rc;
          break;
        }
        if (le_get16(event + 4) == 0 && le_get16(event + 6) == 0 && le_get16(event + 8) == 0) break;
        if (fca_event_changes_configuration(event)) list->config_changed = 1;
      }
    }
  }
  return result;
}

int fca_refresh(FcaList* list) {
  int result = 0;
  chain_free(&list->fibre_attachments, [](FcaFibreAttachment* a) { delete a; });
  chain_free(&list->scsi_attachments, [](FcaScsiAttachment* a) { delete a; });
  for (FcaBox* b = list->boxes; b != nullptr; b = b->next)
    for (FcaController* c : b->controllers)
      if (c != nullptr) {
        c->visited = 0;
        c->path_min = 255;
        c->path_max = 0;
      }
  for (FcaHost* h = list->hosts; h != nullptr; h = h->next) {
    FcaHostCntrlInfo info{};
    GetFcaHostCntrlInfo(h->handle, &info, 0);  // a failure leaves the last values
    h->condition = host_condition(h->status);
    h->overall_condition = FCA_CONDITION_OTHER;
  }
  for (FcaHost* h = list->hosts; h != nullptr; h = h->next)
    if (int rc = refresh_paths(list, h); rc != 0 && result == 0) result = rc;
  std::uint8_t overall = FCA_CONDITION_OTHER;
  for (FcaHost* h = list->hosts; h != nullptr; h = h->next) {
    h->overall_condition = fca_worse(h->overall_condition, redundancy_view(*list, *h));
    overall = fca_worse(overall, h->overall_condition);
  }
  list->overall_condition = overall;
  return result;
}
