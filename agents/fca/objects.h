// The agent's registry objects in the fca directory: created when first visited, rewritten
// when their values change, marked as touched in a cycle after a configuration change so
// that the untouched ones (components that went) can be deleted.
#pragma once

#include "agents/fca/images.h"
#include "agents/fca/model.h"
#include "agents/fca/tables.h"

struct OBJECT_T;
struct ITEM_T;

// "<storage registry root>/fca" and "<storage registry root>/stsys" (system paths).
const char* fca_directory();
const char* stsys_directory();

// A new object of the family at path in object_list, its attributes defined over a zeroed
// data area; nullptr (after a message) when it cannot be made.
OBJECT_T* create_obj(const char* path, const fca_group& group);
// Finds or creates the object at path, marks it touched when touch is set, and with an
// image that differs from its values (or their current lengths) takes the image and
// writes the file. The values stay as they were when the write fails, so a later cycle
// writes again. 0, or -1 when the object cannot be made.
int fca_update_object(const char* path, const fca_image* image, int touch);

// The array and host objects of every host controller and of the storage systems behind
// its paths; the common objects at the first call and after a configuration change. 0 or
// -1 after "Cannot update table".
int do_update_fca_all(const FcaList& list, int changed);
// The storage-system objects of every storage system. 0 or -1.
int do_update_fca_Ss_all(const FcaList& list, int changed);

// Deletes the objects not touched since the last call (files and records) and clears the
// mark of the others.
void fca_delete_untouched();

// The model the blink-time SETs act on: the one the cycle published last.
extern FcaList* fca_blink_model;
// The set handler of the three blink-time attributes: the test phase refuses a target that
// cannot blink, the commit blinks it (-1 when that failed).
int fca_blink_set(int operation, OBJECT_T* object, ITEM_T* item, void* value);
