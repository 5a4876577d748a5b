// The platform layer, everything that differs between operating systems, in one include: each
// concern's header. Replacing an output safely is src/output/'s, over the steps in
// output_steps.h and the lock in folder_lock.h, which this does not include.
#pragma once

#include "file_systems.h"
#include "input_file.h"
#include "interrupts.h"
#include "process.h"
#include "random.h"
#include "resources.h"
#include "secret_wipe.h"
#include "system_calls.h"
