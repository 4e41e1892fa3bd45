// The values of each object family, made from the model as an image of the object's data
// area (without the touched word), attribute by attribute in table order. Numbers are
// 32 bits; a model byte of 255 or word of 0xFFFF that stands for "none" is published as -1.
#pragma once

#include <cstdint>

#include "agents/fca/model.h"
#include "agents/fca/tables.h"

struct OBJECT_T;

inline constexpr int FCA_IMAGE_SIZE = 2100;  // the largest family's values (chassis)

class fca_image {
 public:
  explicit fca_image(const fca_group& group);

  // The next attribute's value.
  fca_image& number(std::uint32_t value);
  fca_image& byte_or_none(std::uint8_t value);   // 255 -> -1
  fca_image& word_or_none(std::uint16_t value);  // 0xFFFF -> -1
  // At most max characters of the text, zeros after it.
  fca_image& text(const char* value, int max);
  // RAW bytes; the attribute's current length becomes n.
  fca_image& bytes(const void* value, int n);

  const fca_group& group() const { return group_; }
  int size() const { return group_.data_size - 4; }
  const std::uint8_t* data() const { return data_; }
  std::uint8_t* value(int index) { return data_ + fca_value_offset(group_, index); }
  // Attributes given a value so far; the family's count when the image is complete.
  int filled() const { return next_; }
  // Current lengths of the RAW attributes: -1 for those whose length stays the size.
  int length(int index) const { return lengths_[index]; }

 private:
  std::uint8_t* next_value(int* size);

  const fca_group& group_;
  int next_ = 0;
  int at_ = 0;
  std::uint8_t data_[FCA_IMAGE_SIZE] = {};
  int lengths_[64];
};

void misc_image(fca_image* image, const FcaList& list, int poll_interval);
void common_image(fca_image* image, int index, const char* name, const char* version);
void host_image(fca_image* image, const FcaHost& host);
void controller_image(fca_image* image, const FcaController& controller);
void accelerator_image(fca_image* image, const FcaAccelerator& accelerator);
void logical_image(fca_image* image, const FcaLogical& drive);
// existing: the drive's object when there is one; a failed drive keeps its identity values.
void physical_image(fca_image* image, const FcaPhysical& drive, const OBJECT_T* existing);
void threshold_image(fca_image* image, const FcaPhysical& drive);
void spare_image(fca_image* image, const FcaSpare& spare);
void chassis_image(fca_image* image, const FcaBox& box);
void ioslot_image(fca_image* image, const FcaBox& box, int i);
void supply_image(fca_image* image, const FcaBox& box, int i);
void fan_image(fca_image* image, const FcaBox& box, int i);
void temperature_image(fca_image* image, const FcaBox& box, int i);
void backplane_image(fca_image* image, const FcaBox& box, int i);
void fibre_image(fca_image* image, const FcaFibreAttachment& attachment);
void scsi_image(fca_image* image, const FcaScsiAttachment& attachment);

// The common group's module name and version from the package listing of tvgstor.
// name holds 256 bytes, version 7.
void fca_module_text(char* name, char* version);
