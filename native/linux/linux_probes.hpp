#pragma once
// The Linux probes behind the call-detection functions of the C interface (probes.cpp). Each answers JSON text
// as the C function returns it and never throws; each blocks while it asks the sound server, the display server
// or /proc, so it runs off the runtime workers.

#include <sys/types.h>

#include <string>

#include "common/process_table.hpp"

namespace orvit::native_linux {

// [{"pid", "bundleId", "processName", "runningInput", "runningOutput"}]: the processes with uncorked playback
// streams (output) or recording streams on a real source (input), one entry per process with the flags combined,
// named through the alias table. This process, the desktop's sound tools and streams without a process id are left
// out. "[]" without a sound server (after at most its connection time-out) or on any failure.
std::string audio_processes_json();

// The names (comm) of the processes of `user` (real user id) called "CptHost", "ZoomCptHost" or "atmgr" (ASCII
// case ignored), each name once. Uses `table`'s listing when it is this tick's, else lists afresh; reads the status
// file only of processes with such a name.
std::string companion_processes_json(proc::ProcessTable& table, uid_t user);
// The same for the current user over the shared process table.
std::string companion_processes_json();

// The current desktop's visible normal and dialog windows, front to back with the active window first, as
// [{"owner", "title" (null when untitled), "pid" (0 when unknown)}], at most 256. "[]" at once without DISPLAY, on
// Wayland, or without an EWMH window list. Uses XCB, where each request carries its own error: a window that
// disappears mid-read is skipped and no process-wide X error handler (Xlib's exits the process, GTK installs its
// own) is ever involved.
std::string window_list_json();

// Where the camera probe looks; tests point it at directories of their own.
struct CameraPaths {
  std::string dev_dir = "/dev";                      // holds the video4linux nodes "video*"
  std::string sysfs_dir = "/sys/class/video4linux";  // "{node}/name" is the device's name
};

// Whether another process of the current user holds a camera open: the process-wide CameraWatch (camera_watch.hpp)
// over /dev, with the shared process table.
bool camera_in_use();
// Whether camera_in_use would answer from memory now (see CameraWatch::answers_at_once). Never blocks.
bool camera_answers_at_once();

}  // namespace orvit::native_linux
