#pragma once

// Recording and snapshot file names belong to the recording-file module; the
// camera's thread and its file worker still include them from here.
#include "media/RecordingName.h"
