// What the Windows side of the platform layer lets its own tests reach: the two places where
// a failure of the system cannot be brought about from outside under test.
#pragma once

#include <windows.h>

#include <string>

#include "platform/output_steps.h"

namespace vorandel::platform {

// createArmedFile with the owner-only access list it would make given as `ownerOnly`: null when
// that list could not be made, and then no owner-only file is made at all.
NativeHandle createArmedFileUnder(const SECURITY_ATTRIBUTES* ownerOnly, const OutputFolder& folder,
                                  const std::string& name, const OutputAccess& access,
                                  int& signalSlot, bool& nameTaken);

// The console control handler: for every event that ends the process (Ctrl+C, Ctrl+Break,
// closing the console, logging off, shutting down) it removes the temporary files, and keeps
// any other from being made, before the process ends.
BOOL WINAPI endRunOnConsoleEvent(DWORD event);

}  // namespace vorandel::platform
