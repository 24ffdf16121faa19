// The runtime in one include: pools and tasks, sleeps and time-outs, the stop race, the blocking
// pool, the async mutex and the channels.
#pragma once

#include "rt/blocking.h"
#include "rt/channel.h"
#include "rt/mutex.h"
#include "rt/runtime.h"
#include "rt/time.h"
