// The agent's registry objects: the tables, the values published from the model, the
// update that writes only changes, the touched mark and the walks.
#include "agents/fca/objects.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agentlib/registry.h"
#include "tests/support/test_root.h"

namespace {

namespace fs = std::filesystem;

// Fixture for tests that publish images through fca_update_object and check the result in two
// places: the file, through the stored helpers, and the in-memory object_list, through object().
// The add_ helpers build a small model in list by hand for the walk test.
class objects : public ::testing::Test {
 protected:
  // The root member is constructed before SetUp runs, so the test root already exists when the
  // directory is made.
  void SetUp() override { make_dirs(fca_directory(), 1); }
  void TearDown() override {
    // object_list is not part of the fixture and outlives each test. An object left in it would be
    // compared with the next test's values, and an equal image would then write no file.
    delete_object(&object_list, nullptr, 0);
    // Everything the add_ helpers and the walk test allocate with new is linked into list and
    // released through this one call, so a test must not delete those nodes itself.
    free_fca_list(&list);
  }

  // The location on the real file system, below the test root. path() gives the same name without
  // the root, which is the form the agent's own functions take.
  std::string file(const std::string& name) const { return root / (std::string(fca_directory()) + "/" + name); }
  bool exists(const std::string& name) const { return fs::exists(file(name)); }
  std::string path(const std::string& name) const { return std::string(fca_directory()) + "/" + name; }
  // Looks in memory, not on disk, under the short name "fca/" plus the object name. It gives
  // nullptr once the object has been deleted.
  OBJECT_T* object(const std::string& name) { return find_object(&object_list, 0, ("fca/" + name).c_str()); }

  // An attribute of the object's file, nullptr when the file or the attribute is missing.
  const ITEM_T* stored(const std::string& name, const char* attribute) {
    // Reads the file afresh instead of using object_list, so the checks see what was really
    // written. The item returned points into the object read here.
    OBJECT_T* o = read_object((std::string(fca_directory()) + "/" + name).c_str());
    if (o == nullptr) return nullptr;
    int i = lookup_item(o, attribute);
    return i < 0 ? nullptr : &object_items(o)[i];
  }
  std::uint32_t stored_number(const std::string& name, const char* attribute) {
    const ITEM_T* item = stored(name, attribute);
    // EXPECT_NE records the failure but lets the function go on, and ASSERT_NE cannot be used in a
    // function that returns a value. The null check below is therefore still needed.
    EXPECT_NE(item, nullptr) << name << " " << attribute;
    return item != nullptr ? item_get_u32(item) : 0xDEAD;
  }
  std::string stored_text(const std::string& name, const char* attribute) {
    const ITEM_T* item = stored(name, attribute);
    EXPECT_NE(item, nullptr) << name << " " << attribute;
    return item != nullptr ? std::string(item_text(item)) : "";
  }
  std::vector<std::uint8_t> stored_raw(const std::string& name, const char* attribute) {
    const ITEM_T* item = stored(name, attribute);
    EXPECT_NE(item, nullptr) << name << " " << attribute;
    if (item == nullptr) return {};
    // Takes exactly item->len bytes, so a comparison covers the length of a list as well as its
    // contents. A length of 0 gives an empty vector.
    const auto* v = reinterpret_cast<const std::uint8_t*>(item_value(item));
    return {v, v + item->len};
  }

  // A storage system of the hand-made model, reached by paths from the host controllers.
  FcaBox* add_box(std::uint16_t number, std::uint8_t connection) {
    auto* b = new FcaBox{};
    b->number = number;
    b->connection_type = connection;
    // The parts are numbered from 1 while the arrays start at 0: slot 0 holds part 1. The walk
    // test expects these numbers at the end of names such as fan.1.2.
    for (int i = 0; i < 2; ++i) b->io_slots[i].number = b->supplies[i].number = b->fans[i].number = static_cast<std::uint8_t>(i + 1);
    for (int i = 0; i < FCA_TEMPERATURES; ++i) b->temperatures[i].number = static_cast<std::uint8_t>(i + 1);
    for (int i = 0; i < FCA_BACKPLANES; ++i) b->backplanes[i].number = static_cast<std::uint8_t>(i + 1);
    // Follows the links by address, so an empty list and a filled one are appended to in the same
    // way, and the boxes stay in the order they were added.
    FcaBox** at = &list.boxes;
    while (*at != nullptr) at = &(*at)->next;
    *at = b;
    return b;
  }
  FcaHost* add_host(std::uint32_t index, bool vxis) {
    auto* h = new FcaHost{};
    h->index = index;
    h->vxis = vxis ? 1 : 0;
    // Hosts go in at the front, unlike boxes, so list.hosts runs in the reverse order of the
    // calls.
    h->next = list.hosts;
    list.hosts = h;
    return h;
  }
  void add_path(FcaHost* h, FcaBox* b, std::uint32_t key) {
    auto* p = new FcaPath{};
    p->key = key;
    p->box = b;
    // A box belongs to list.boxes and paths only point to it. The count has to rise with each path
    // added, to match the number of paths that name the box.
    ++b->refs;
    p->next = h->paths;
    h->paths = p;
  }

  tvk::test::test_root root;
  // Value-initialised, so all its list heads start as null, which is where the loop in add_box
  // stops.
  FcaList list{};
};

// Runs each family's image function on a zeroed record and checks that it supplies a value for all
// the attributes in that family's table.
TEST_F(objects, every_family_image_fills_its_table) {
  FcaList l{};
  FcaHost h{};
  FcaController c{};
  FcaLogical ld{};
  FcaPhysical pd{};
  FcaSpare sp{};
  FcaBox b{};
  FcaFibreAttachment fa{};
  FcaScsiAttachment sa{};
  // The image functions take different arguments, so each row wraps its own in a lambda without
  // captures, which converts to the plain function pointer in fill. The record travels as a void
  // pointer and must be of the type the lambda casts it back to.
  struct {
    fca_family family;
    int data_size;  // of the family's objects
    void (*fill)(fca_image*, const void*);
    const void* record;
  } cases[] = {
      {fca_family::misc, 20, [](fca_image* m, const void* r) { misc_image(m, *static_cast<const FcaList*>(r), 30); }, &l},
      {fca_family::common, 534, [](fca_image* m, const void*) { common_image(m, 0, "n", "v"); }, nullptr},
      {fca_family::host, 546, [](fca_image* m, const void* r) { host_image(m, *static_cast<const FcaHost*>(r)); }, &h},
      {fca_family::array, 1072, [](fca_image* m, const void* r) { controller_image(m, *static_cast<const FcaController*>(r)); }, &c},
      {fca_family::accel, 308, [](fca_image* m, const void* r) { accelerator_image(m, static_cast<const FcaController*>(r)->accel); }, &c},
      {fca_family::log, 820, [](fca_image* m, const void* r) { logical_image(m, *static_cast<const FcaLogical*>(r)); }, &ld},
      {fca_family::phy, 968, [](fca_image* m, const void* r) { physical_image(m, *static_cast<const FcaPhysical*>(r), nullptr); }, &pd},
      {fca_family::threshold, 52, [](fca_image* m, const void* r) { threshold_image(m, *static_cast<const FcaPhysical*>(r)); }, &pd},
      {fca_family::spare, 40, [](fca_image* m, const void* r) { spare_image(m, *static_cast<const FcaSpare*>(r)); }, &sp},
      {fca_family::chassis, 2104, [](fca_image* m, const void* r) { chassis_image(m, *static_cast<const FcaBox*>(r)); }, &b},
      {fca_family::ioslot, 16, [](fca_image* m, const void* r) { ioslot_image(m, *static_cast<const FcaBox*>(r), 1); }, &b},
      {fca_family::pwrbay, 796, [](fca_image* m, const void* r) { supply_image(m, *static_cast<const FcaBox*>(r), 1); }, &b},
      {fca_family::fan, 56, [](fca_image* m, const void* r) { fan_image(m, *static_cast<const FcaBox*>(r), 1); }, &b},
      {fca_family::temp, 36, [](fca_image* m, const void* r) { temperature_image(m, *static_cast<const FcaBox*>(r), 3); }, &b},
      {fca_family::backplane, 374, [](fca_image* m, const void* r) { backplane_image(m, *static_cast<const FcaBox*>(r), 7); }, &b},
      {fca_family::fibreattach, 28, [](fca_image* m, const void* r) { fibre_image(m, *static_cast<const FcaFibreAttachment*>(r)); }, &fa},
      {fca_family::scsiattach, 40, [](fca_image* m, const void* r) { scsi_image(m, *static_cast<const FcaScsiAttachment*>(r)); }, &sa},
  };
  // A family added to the enumeration without a row here fails at this point, before the loop
  // could pass without covering it.
  ASSERT_EQ(std::size(cases), static_cast<std::size_t>(FCA_FAMILIES));
  for (const auto& c : cases) {
    const fca_group& g = fca_table(c.family);
    SCOPED_TRACE(g.file);
    EXPECT_EQ(g.family, c.family);
    EXPECT_EQ(g.data_size, c.data_size);
    // The image buffer must hold all but four bytes of the object's data. The largest row, chassis
    // with 2104, needs 2100.
    EXPECT_LE(g.data_size - 4, FCA_IMAGE_SIZE);
    fca_image m(g);
    c.fill(&m, c.record);
    // An attribute added to a table but not to its image function makes the two counts differ.
    EXPECT_EQ(m.filled(), static_cast<int>(g.attributes.size()));
  }
}

// Shows that the update compares the new image with the object in memory, by length as well as by
// bytes, and writes the file only when they differ.
TEST_F(objects, a_file_is_written_only_when_its_values_change) {
  FcaList l{};
  fca_image m(fca_table(fca_family::misc));
  misc_image(&m, l, 30);
  ASSERT_EQ(fca_update_object(path("misc").c_str(), &m, 0), 0);
  EXPECT_EQ(stored_number("misc", "tvkFcaMibRevMinor"), 19u);
  EXPECT_EQ(stored_number("misc", "tvkFcaOsCommonPollFreq"), 30u);

  // Removing the file behind the agent's back makes a write visible: the object in memory still
  // has these values, so only an unwanted write could bring the file back.
  fs::remove(file("misc"));
  ASSERT_EQ(fca_update_object(path("misc").c_str(), &m, 0), 0);
  EXPECT_FALSE(exists("misc"));  // the same values: nothing written

  fca_image changed(fca_table(fca_family::misc));
  misc_image(&changed, l, 45);
  ASSERT_EQ(fca_update_object(path("misc").c_str(), &changed, 0), 0);
  EXPECT_EQ(stored_number("misc", "tvkFcaOsCommonPollFreq"), 45u);

  // A list whose only member is drive id 0 leaves the bytes as they were; its length alone
  // is the change.
  FcaLogical d{};
  // Element 0 is the count and the ids follow it. With the record zeroed, a count of 1 publishes
  // the single id 0.
  d.available_spares[0] = 1;
  fca_image one(fca_table(fca_family::log));
  logical_image(&one, d);
  ASSERT_EQ(fca_update_object(path("log.1.1").c_str(), &one, 0), 0);
  EXPECT_EQ(stored_raw("log.1.1", "tvkFcaLogDrvAvailSpares"), (std::vector<std::uint8_t>{0}));
  // The count drops to 0 while the id byte stays 0. A comparison of bytes alone would find no
  // change and leave the one-byte list in the file.
  d.available_spares[0] = 0;
  fca_image none(fca_table(fca_family::log));
  logical_image(&none, d);
  ASSERT_EQ(fca_update_object(path("log.1.1").c_str(), &none, 0), 0);
  EXPECT_EQ(stored_raw("log.1.1", "tvkFcaLogDrvAvailSpares"), (std::vector<std::uint8_t>{}));
}

// The object in memory must change only after its file has been written. If it took the values
// first, the next update would find nothing changed and the failed write would not be repeated.
TEST_F(objects, values_are_taken_only_once_written) {
  FcaList l{};
  fca_image m(fca_table(fca_family::misc));
  misc_image(&m, l, 30);
  fs::create_directories(file("misc"));  // a directory where the file goes: the write fails
  // The update returns 0 although the write fails, so the return value does not tell a caller that
  // the file is missing.
  ASSERT_EQ(fca_update_object(path("misc").c_str(), &m, 0), 0);
  ASSERT_NE(object("misc"), nullptr);
  EXPECT_EQ(item_get_u32(&object_items(object("misc"))[1]), 0u);  // still the old values
  // Removes the empty directory, so the same unchanged image can now be written.
  fs::remove(file("misc"));
  ASSERT_EQ(fca_update_object(path("misc").c_str(), &m, 0), 0);
  EXPECT_EQ(stored_number("misc", "tvkFcaMibRevMinor"), 19u);  // written at the next update
}

// The last argument of fca_update_object sets the touched mark. fca_delete_untouched removes
// objects without the mark, both file and memory, and clears it on those it keeps.
TEST_F(objects, untouched_objects_are_deleted) {
  FcaList l{};
  fca_image m(fca_table(fca_family::misc));
  misc_image(&m, l, 30);
  fca_image c(fca_table(fca_family::common));
  common_image(&c, 0, "agent", "01.00");
  // Touched, so misc survives the first deletion. common.0 below is updated with 0 and does not.
  ASSERT_EQ(fca_update_object(path("misc").c_str(), &m, 1), 0);
  ASSERT_EQ(fca_update_object(path("common.0").c_str(), &c, 0), 0);
  ASSERT_TRUE(exists("common.0"));
  fca_delete_untouched();
  EXPECT_FALSE(exists("common.0"));
  EXPECT_EQ(object("common.0"), nullptr);
  EXPECT_TRUE(exists("misc"));
  fca_delete_untouched();  // the mark was cleared: untouched since
  EXPECT_FALSE(exists("misc"));
  // Both objects are gone, so the list head is null again.
  EXPECT_EQ(object_list, nullptr);
}

// Checks how model values are converted on the way out: counted lists, 255 as a marker, byte order
// and index numbers.
TEST_F(objects, published_values) {
  FcaLogical d{};
  d.box = 2;
  d.number = 3;
  // The same byte is treated differently in two fields: 255 in percent_rebuild is published as
  // 0xFFFFFFFF, while 255 in rebuilding stays 255.
  d.percent_rebuild = 255;
  d.rebuilding = 255;
  d.blink_time = -1;
  // The leading 2 is the count, so just 0x81 and 0x83 are published.
  const std::uint8_t spares[] = {2, 0x81, 0x83};
  std::memcpy(d.available_spares, spares, sizeof spares);
  // The count says 40, but the published list is cut to 32 bytes.
  d.data_ids[0] = 40;  // more than the attribute publishes
  for (int i = 0; i < 40; ++i) d.data_ids[1 + i] = static_cast<std::uint8_t>(0x80 + i);
  fca_image m(fca_table(fca_family::log));
  logical_image(&m, d);
  ASSERT_EQ(fca_update_object(path("log.2.3").c_str(), &m, 0), 0);
  EXPECT_EQ(stored_raw("log.2.3", "tvkFcaLogDrvAvailSpares"), (std::vector<std::uint8_t>{0x81, 0x83}));
  EXPECT_EQ(stored_raw("log.2.3", "tvkFcaLogDrvPhyDrvIDs").size(), 32u);
  EXPECT_EQ(stored_number("log.2.3", "tvkFcaLogDrvPercentRebuild"), 0xFFFFFFFFu);
  EXPECT_EQ(stored_number("log.2.3", "tvkFcaLogDrvRebuildingPhyDrv"), 255u);
  OBJECT_T* o = read_object((std::string(fca_directory()) + "/log.2.3").c_str());
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->index_len, 2);
  // The numbers in the object name come back as the table index: log.2.3 gives 2 and then 3.
  EXPECT_EQ(o->TableIndex[0], 2);
  EXPECT_EQ(o->TableIndex[1], 3);

  FcaHost h{};
  // The count of 3 is followed by 16-bit box numbers, published low byte first: 1, 1 and 0x0102
  // become 1 0, 1 0 and 2 1. The repeated box number is kept.
  h.boxes[0] = 3;
  h.boxes[1] = 1;
  h.boxes[2] = 1;
  h.boxes[3] = 0x0102;
  std::snprintf(h.wwn, sizeof h.wwn, "%s", "200000E08B0A31C4");
  fca_image hm(fca_table(fca_family::host));
  host_image(&hm, h);
  ASSERT_EQ(fca_update_object(path("host.0").c_str(), &hm, 0), 0);
  EXPECT_EQ(stored_raw("host.0", "tvkFcaHostCntlrStorBoxList"), (std::vector<std::uint8_t>{1, 0, 1, 0, 2, 1}));
  // This list was left zeroed in the record, so its count is 0 and the attribute has no bytes.
  EXPECT_EQ(stored_raw("host.0", "tvkFcaHostCntlrTapeCntlrList").size(), 0u);
  EXPECT_EQ(stored_text("host.0", "tvkFcaHostCntlrWorldWideName"), "200000E08B0A31C4");

  fca_image cm(fca_table(fca_family::common));
  common_image(&cm, 1, "agent", "01.00");
  ASSERT_EQ(fca_update_object(path("common.1").c_str(), &cm, 0), 0);
  EXPECT_EQ(stored_raw("common.1", "tvkFcaOsCommonModuleDate"), std::vector<std::uint8_t>(7, 0));
  EXPECT_EQ(stored_text("common.1", "tvkFcaOsCommonModulePurpose"), "Fibre Channel Controller Agent");

  FcaSpare s{};
  // As with the logical drive, 255 in replaced_bay becomes 0xFFFFFFFF, while an ordinary number
  // such as bus 2 passes through unchanged.
  s.replaced_bay = s.replaced_bus = s.percent_rebuild = 255;
  s.bus = 2;
  fca_image sm(fca_table(fca_family::spare));
  spare_image(&sm, s);
  ASSERT_EQ(fca_update_object(path("spare.1.7").c_str(), &sm, 0), 0);
  EXPECT_EQ(stored_number("spare.1.7", "tvkFcaSpareReplacedDrvBay"), 0xFFFFFFFFu);
  EXPECT_EQ(stored_number("spare.1.7", "tvkFcaSpareBusNumber"), 2u);
}

// physical_image takes the drive's earlier object as its third argument, and for a failed drive
// copies from it what the drive can no longer report.
TEST_F(objects, a_failed_drive_keeps_what_its_last_image_said) {
  FcaPhysical d{};
  d.box = 1;
  d.id = 130;
  d.status = 3;
  std::snprintf(d.model, sizeof d.model, "%s", "TVK 73G");
  std::snprintf(d.serial, sizeof d.serial, "%s", "DQ01");
  d.bay = 2;
  d.size = 70000;
  // Published in whole hours: 600 minutes give 10.
  d.counters.reference_minutes = 600;
  fca_image m(fca_table(fca_family::phy));
  // No object exists yet, so object() passes nullptr here. In the second call below it passes the
  // object this update created.
  physical_image(&m, d, object("phy.1.130"));
  ASSERT_EQ(fca_update_object(path("phy.1.130").c_str(), &m, 0), 0);
  EXPECT_EQ(stored_number("phy.1.130", "tvkFcaPhyDrvRefHours"), 10u);

  // The drive fails and no longer answers identify: empty texts, zero size.
  FcaPhysical failed = d;
  failed.status = 6;
  failed.model[0] = failed.serial[0] = '\0';
  failed.bay = 0;
  failed.size = 0;
  failed.condition = 4;
  fca_image f(fca_table(fca_family::phy));
  physical_image(&f, failed, object("phy.1.130"));
  ASSERT_EQ(fca_update_object(path("phy.1.130").c_str(), &f, 0), 0);
  EXPECT_EQ(stored_text("phy.1.130", "tvkFcaPhyDrvModel"), "TVK 73G");
  EXPECT_EQ(stored_text("phy.1.130", "tvkFcaPhyDrvSerialNum"), "DQ01");
  EXPECT_EQ(stored_number("phy.1.130", "tvkFcaPhyDrvBay"), 2u);
  EXPECT_EQ(stored_number("phy.1.130", "tvkFcaPhyDrvSize"), 70000u);
  // The copied record still holds 600 minutes, so this value comes from the drive having failed
  // and not from an empty counter.
  EXPECT_EQ(stored_number("phy.1.130", "tvkFcaPhyDrvRefHours"), 0xFFFFFFFFu);
  EXPECT_EQ(stored_number("phy.1.130", "tvkFcaPhyDrvStatus"), 6u);  // the rest is refreshed
  EXPECT_EQ(stored_number("phy.1.130", "tvkFcaPhyDrvCondition"), 4u);

  // A failed drive seen for the first time has no image to keep.
  fca_image n(fca_table(fca_family::phy));
  physical_image(&n, failed, nullptr);
  // Read straight from the image, since this one is not published. With no earlier object, the
  // value stays empty.
  EXPECT_EQ(n.value(2)[0], 0);
}

// Builds a model of three storage systems and two host controllers, runs both walks over it and
// checks which objects appear, then checks that a touching cycle removes an object the model does
// not contain.
TEST_F(objects, the_walks_publish_the_model) {
  FcaBox* a = add_box(1, 2);
  FcaBox* b = add_box(2, 2);
  // Connection type 3 marks the SCSI-attached system, and the two others are fibre-attached with
  // type 2. This box is reached only through the VXIS host.
  FcaBox* c = add_box(3, 3);
  FcaHost* vasa = add_host(0, false);
  FcaHost* vxis = add_host(1, true);
  add_path(vasa, a, 0);
  add_path(vasa, b, 1);
  add_path(vxis, c, 0);
  a->controllers[0] = new FcaController{};
  a->controllers[0]->io_slot = 1;
  // The accelerator carries its own slot number because accelerator_image is given only the accel
  // part of the controller.
  a->controllers[0]->accel.io_slot = 1;
  a->controllers[1] = new FcaController{};
  a->controllers[1]->io_slot = 2;
  a->controllers[1]->accel.io_slot = 2;
  // The box field of this record stays 0, yet log.1.1 is expected: the first number in the name is
  // that of the box the record hangs from.
  a->logicals = new FcaLogical{};
  a->logicals->number = 1;
  a->physicals = new FcaPhysical{};
  a->physicals->id = 7;
  a->spares = new FcaSpare{};
  a->spares->id = 7;
  // Attachments of both fibre-attached storage systems, and two of the SCSI-attached one.
  list.fibre_attachments = new FcaFibreAttachment{.next = nullptr, .index = 0x04, .host_index = 0, .host_port = 1,
                                                  .device_type = 2, .device_index = 1, .device_port = 1};
  // Names device 2, so box 2 must get this attachment and not the first in the list. The device
  // index check on fibreattach.8 confirms it.
  list.fibre_attachments->next = new FcaFibreAttachment{.next = nullptr, .index = 0x08, .host_index = 0,
                                                        .host_port = 1, .device_type = 2, .device_index = 2,
                                                        .device_port = 1};
  list.scsi_attachments = new FcaScsiAttachment{.next = nullptr, .index = 0x05000000, .controller = 5, .port = 0,
                                                .target = 0, .lun = 0, .box = 3, .io_slot = 1, .path_status = 2,
                                                .path_condition = 2};
  // Names box 3 again, so it must be passed over. The object name would use the index in decimal:
  // 0x05000000 is 83886080 and 0x05000100 is 83886336.
  list.scsi_attachments->next = new FcaScsiAttachment{.next = nullptr, .index = 0x05000100, .controller = 5,
                                                      .port = 0, .target = 1, .lun = 0, .box = 3, .io_slot = 2,
                                                      .path_status = 2, .path_condition = 2};

  // Publishes without touching, so these objects outlast the later deletion only if the second
  // pair of walks touches them.
  ASSERT_EQ(do_update_fca_all(list, 0), 0);
  for (const char* name : {"common.0", "common.1", "misc", "host.0", "array.1.1", "array.1.2", "accel.1.1",
                           "accel.1.2", "log.1.1", "phy.1.7", "threshold.1.7", "spare.1.7"})
    EXPECT_TRUE(exists(name)) << name;
  EXPECT_FALSE(exists("host.1"));  // a VXIS host controller has no host object
  EXPECT_EQ(stored_text("common.0", "tvkFcaOsCommonModuleName"), "Quenro Vistrel Storage Agent");
  EXPECT_EQ(stored_text("common.0", "tvkFcaOsCommonModuleVersion"), " 1.0");  // from two before the '.'

  // This walk covers the enclosures and attachments. Box 3 is included although its host
  // controller has no object of its own.
  ASSERT_EQ(do_update_fca_Ss_all(list, 0), 0);
  for (int n = 1; n <= 3; ++n) {
    std::string box = std::to_string(n);
    EXPECT_TRUE(exists("chassis." + box));
    // The counts match the parts add_box numbers, so each box must yield 18 part objects besides
    // its chassis.
    for (const auto& [family, count] : std::vector<std::pair<std::string, int>>{
             {"ioslot", 2}, {"pwrbay", 2}, {"fan", 2}, {"temp", 4}, {"backplane", 8}})
      for (int i = 1; i <= count; ++i) EXPECT_TRUE(exists(family + "." + box + "." + std::to_string(i))) << family;
  }
  // Each storage system its own attachment: the first one that names it.
  EXPECT_TRUE(exists("fibreattach.4"));
  EXPECT_TRUE(exists("fibreattach.8"));
  EXPECT_EQ(stored_number("fibreattach.8", "tvkSsFibreAttachmentDeviceIndex"), 2u);
  EXPECT_TRUE(exists("scsiattach.83886080"));
  EXPECT_FALSE(exists("scsiattach.83886336"));

  // A cycle after a change touches what it visits; the rest goes.
  FcaSpare gone{};
  gone.box = 1;
  gone.id = 9;
  fca_image stray(fca_table(fca_family::spare));
  spare_image(&stray, gone);
  // Published directly, as if left from an earlier cycle: the model has spare 7 on box 1 but no
  // spare 9.
  ASSERT_EQ(fca_update_object(path("spare.1.9").c_str(), &stray, 0), 0);
  ASSERT_TRUE(exists("spare.1.9"));
  ASSERT_EQ(do_update_fca_all(list, 1), 0);
  // Both walks must run before the deletion. Without this one, all the chassis parts and
  // attachments would be untouched and go too, which the backplane.3.8 check would show.
  ASSERT_EQ(do_update_fca_Ss_all(list, 1), 0);
  fca_delete_untouched();
  EXPECT_FALSE(exists("spare.1.9"));
  EXPECT_TRUE(exists("spare.1.7"));
  EXPECT_TRUE(exists("backplane.3.8"));
}

// Goes through all the items of three objects and expects a set handler and write access on one
// item in each, the others being read-only without a handler.
TEST_F(objects, only_the_blink_times_have_a_set_handler_and_it_refuses_without_a_model) {
  struct {
    fca_family family;
    const char* file;
    // Position of the blink time among the object's items, counted from 0.
    int index;
  } blink[] = {{fca_family::array, "array.1.1", 12}, {fca_family::log, "log.1.1", 13}, {fca_family::phy, "phy.1.7", 48}};
  for (const auto& b : blink) {
    SCOPED_TRACE(b.file);
    const fca_group& g = fca_table(b.family);
    // Built from the table alone, with no walk or update before it, so the handler has no model to
    // act on.
    OBJECT_T* o = create_obj(path(b.file).c_str(), g);
    ASSERT_NE(o, nullptr);
    ITEM_T* items = object_items(o);
    for (int i = 0; i < o->item_count; ++i) {
      EXPECT_EQ(item_set_handler(&items[i]) != nullptr, i == b.index) << i;
      EXPECT_EQ(items[i].access, i == b.index ? RD_WR : RD) << i;
    }
    std::int32_t value = 30;
    set_func handler = item_set_handler(&items[b.index]);
    ASSERT_NE(handler, nullptr);
    // Reading and setting are both refused with -1.
    EXPECT_EQ(handler(SET_GET, o, &items[b.index], &value), -1);
    EXPECT_EQ(handler(SET_SET, o, &items[b.index], &value), -1);
  }
}

}  // namespace
