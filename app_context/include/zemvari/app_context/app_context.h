#pragma once
// The application context: configuration, window "main", security policy, allow-list,
// permission manifests, window icon and asset table, all built from compiled-in values.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zemvari/app_context/embedded_asset_table.h"
#include "zemvari/platform/context.h"

namespace zemvari::app_context {

platform::AppContext build_app_context(EmbeddedAssetTable assets);

// Called once by start-up's context thread.
platform::AppContext app_context(EmbeddedAssetTable assets);

// The framework commands the window "main" may call, each with its grants.
std::map<std::string, std::vector<platform::CommandGrant>> resolved_allow_list();

// The permission manifests of the framework's plugin namespaces.
std::map<std::string, platform::PermissionManifest> permission_manifests();

// The default window icon: 256 x 256 RGBA.
platform::Image default_window_icon();

}  // namespace zemvari::app_context
