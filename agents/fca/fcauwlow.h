// The array agent's driver layer: host controllers named on the command line, the paths from
// each to the array controllers of the storage systems behind it, and the array commands and
// SCSI requests carried through them. Two transports: the vasa driver (loop, node and a
// 16-byte descriptor) and the VXIS driver (8-byte LUN addresses, vxispath.cpp). The rest of
// the agent sees only handles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agents/fca/fcablock.h"

inline constexpr int FCA_MAX_DEVICES = 10;
inline constexpr std::size_t FCA_SUBSYSTEM_INFO_SIZE = 1024;  // the buffer of a path search
inline constexpr std::size_t FCA_EVENT_SIZE = 512;
inline constexpr std::size_t FCA_LUN_REPORT_SIZE = 8008;      // 8-byte header, 1000 entries
inline constexpr std::size_t FCA_LUN_ENTRIES = 1000;

// Host controller device table: the paths given with -c, filled by the agent's start-up.
extern char* host_cntrl_devices[FCA_MAX_DEVICES];
extern int host_cntrl_device_count;

// Handle kinds.
inline constexpr std::uint32_t FCA_VASA_PATH = 0;
inline constexpr std::uint32_t FCA_BUILDING = 1;  // a host controller handle being made
inline constexpr std::uint32_t FCA_VASA_HOST = 4;
inline constexpr std::uint32_t FCA_VXIS = 5;      // VXIS host controller or path

// A VXIS host controller's cached report of physical LUNs, from the first scan of an
// enumeration to the next enumeration that starts afresh.
struct FcaLunList {
  std::uint32_t count;   // entries the report lists, at most FCA_LUN_ENTRIES
  std::uint32_t next;    // the next entry to examine
  std::uint8_t* report;  // FCA_LUN_REPORT_SIZE bytes; nullptr while none is cached
};

// One host controller or path. Made by the enumeration calls, released by CloseFcaHandle;
// a handle never closes its descriptor.
struct FcaHandle {
  int descriptor;
  std::uint32_t device_index;  // entry of the device table
  std::uint32_t loop;          // vasa: the device index; VXIS: the controller instance
  std::uint32_t node;          // vasa path: the array controller's node; 0 for hosts
  std::uint32_t slot;          // host controllers: the PCI slot
  std::uint32_t kind;
  std::uint8_t address[8];     // VXIS path: the LUN address; its first word is the path key
  FcaLunList luns;             // VXIS host controller
  std::uint8_t vxis;           // 1 on VXIS handles
};

// What GetFcaHostCntrlInfo fills of a host controller record.
struct FcaHostCntrlInfo {
  std::uint8_t model;
  std::uint8_t status;
  std::uint8_t vxis;
  char wwn[18];
  char location[128];
};

// Host controller index -> 0, -1, or the errno of a failed vasa host information request.
int OpenFcaHostCntrlHandle(std::uint32_t index, FcaHandle** handle);
// The path to the first answering node from node on -> 0 or -1.
int OpenFcaBoxHandle(FcaHandle* host, std::uint32_t node, FcaHandle** path);
// The next host controller that opens after previous (nullptr: from the first). Always 0;
// *handle is nullptr when none is left.
int GetNextFcaHostCntrl(FcaHandle* previous, FcaHandle** handle, std::uint32_t* index,
                        std::uint8_t* slot);
// Model, world wide name, status, hardware location and VXIS flag with first_time set;
// without it only the liveness of the host controller is asked. 0 or -1.
int GetFcaHostCntrlInfo(FcaHandle* handle, FcaHostCntrlInfo* info, int first_time);
// The next path after previous (nullptr, or any path after SetFcaRescan: from the first),
// with its key and the subsystem information of its controller in info (1024 bytes).
// *not_ready is set when a controller reported that it is becoming ready. 0, or the
// failure of the last node tried; *path is nullptr at the end.
int GetNextFcaBoxHandle(FcaHandle* host, FcaHandle* previous, FcaHandle** path, std::uint32_t* key,
                        std::uint8_t* info, std::uint8_t* not_ready);
// 1 alive, 0 not, -1 no handle.
int IsFcaBoxAlive(FcaHandle* path);
// VXIS paths: 0 with port, target and LUN; -1 for vasa paths.
int GetFcaBoxScsiAddress(FcaHandle* path, std::uint8_t* port, std::uint8_t* target, std::uint8_t* lun);
// One event notification (FCA_EVENT_SIZE bytes) through a vasa path; 0 at once for VXIS.
int ReadFcaBoxEvents(FcaHandle* path, std::uint8_t* events);
// One array command: 0, or a failure (negative from the vasa driver, an errno from VXIS);
// the data buffer holds the block's length. -1 without a handle.
int FcaPassthrough(FcaHandle* handle, FcaCommandBlock* block, void* data);
// One SCSI command with length bytes of data from the controller: 0 or a failure.
int FcaScsiPassthrough(FcaHandle* handle, const FcaScsiRequest* request, std::uint32_t length,
                       void* data);
void SetFcaRescan();
void ClearFcaRescan();
// A zeroed heap block: 0, or -1 with *block nullptr.
int FcaAlloc(std::size_t size, void** block);
int FcaFree(void* block);
int CloseFcaHandle(FcaHandle* handle);
// 0 when the descriptor's driver calls itself "vxis", -1 for another name or a failed request.
int IsVxisDriver(int descriptor);

// Closes every device the layer opened and forgets its process-wide state; the agent's
// clean-up.
void fca_close_devices();

// The 73-byte vasa pass-through request of an array command (its data slot left 0).
void fca_vasa_request(const FcaCommandBlock* block, std::uint8_t* request);
// The VXIS descriptor of an array command (16 bytes).
void fca_vxis_descriptor(const FcaCommandBlock* block, std::uint8_t* cdb);

// VXIS path (vxispath.cpp).

// What FcVxisPassthrough sends: the LUN, the descriptor and whether data go to it.
struct FcaVxisCommand {
  std::uint8_t address[8];
  std::uint8_t cdb[16];
  std::uint8_t cdb_length;
  std::uint8_t to_controller;
};

// 0, -1 (no VXIS handle, no memory), or the errno of a command the driver marked failed.
int FcVxisPassthrough(FcaHandle* handle, const FcaVxisCommand* command, std::uint32_t length,
                      void* data, std::uint32_t* out_length);
int GetNextVxisBoxHandle(FcaHandle* host, FcaHandle* previous, FcaHandle** path,
                         std::uint32_t* key, std::uint8_t* info, std::uint8_t* not_ready);
// The next supported array controller after previous (nullptr: a fresh report): 0 with its
// address, or 0 with an address of zeros when none is left; else the failure of the report.
int ScanVxisLunList(FcaHandle* host, const std::uint8_t* previous, FcaLunList* cache,
                    std::uint8_t* address, std::uint8_t* info, std::uint8_t* not_ready);
int IsVxisBoxAlive(FcaHandle* path, const std::uint8_t* address);
int VxisArrayCommand(FcaHandle* path, FcaCommandBlock* block, void* data, const std::uint8_t* address);
int VxisScsiCommand(FcaHandle* path, const FcaScsiRequest* request, std::uint32_t length, void* data,
                    const std::uint8_t* address);
// World wide name and hardware location (18 and 128 bytes) from page 0xC0: 0 or -1.
int GetVxisHostCntrlInfo(FcaHandle* handle, const std::uint8_t* address, char* wwn, char* location);
// 1 when the standard INQUIRY data name a supported storage array controller.
int IsSupportedVxisDevice(const std::uint8_t* inquiry);
