#pragma once
// The one channel from a long operation to whoever shows it: events of a kind and a value.
#include <any>
#include <functional>
#include <string>

namespace lumivane {

// Kinds and their values:
//   "log", "stage", "error", "update_error"  std::string
//   "progress_label"                         std::string: what the next "progress" events count
//                                            ("Образ 2 из 4"); empty: the whole stage again
//   "prompt"                                 std::string: what the user must do by hand while
//                                            the operation waits; empty: the wait is over
//   "progress"                               double, percent 0..100
//   "device"                                 Device            (core/module_records.h)
//   "credentials"                            Credentials       (a copy)
//   "result"                                 InstallResult
//   "downloaded"                             DownloadedRelease (updates/fetch.h)
//   "idle"                                   empty
// An Emit must never block and never drop an event; it may be called from any thread.
using Emit = std::function<void(const std::string& kind, std::any value)>;

}  // namespace lumivane
