#pragma once

// The safe file names and new-file writes live in util (the archive converter needs
// them too); this name stays for the windows that include it from here.
#include "util/AttachmentFiles.h"
