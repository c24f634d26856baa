// SPDX-License-Identifier: GPL-3.0-or-later
// The requests the desktop sends to a worker and the answers it gets back, one header per family;
// a caller that only names them includes api_fwd.h.
#pragma once

#include "sdk/cloud/api_code.h"
#include "sdk/cloud/api_files.h"
#include "sdk/cloud/api_fwd.h"
#include "sdk/cloud/api_model_build.h"
#include "sdk/cloud/api_model_config.h"
#include "sdk/cloud/api_model_registry.h"
#include "sdk/cloud/api_model_upload.h"
#include "sdk/cloud/api_request.h"
#include "sdk/cloud/api_service.h"
#include "sdk/cloud/api_ws.h"
