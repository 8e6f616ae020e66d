#pragma once
// What every request passes (request log, recovery, CORS), the two mounts of
// the uploads folder, and the fallback that serves the embedded browser client.

#include <filesystem>

#include "internal/router/engine.h"

namespace router {

// The cross-origin handler: reflects Origin, answers OPTIONS with 204.
httpx::HandlerFunc CORSMiddleware();

// Request log, then the given recovery middleware, then CORS.
void InstallGlobalChain(Engine& e, httpx::HandlerFunc recovery);

// GET/HEAD /uploads/*filepath and /storage/*filepath on the uploads folder
// (/storage/uploads/... is an alias of /uploads/...).
void InstallStaticMounts(Engine& e, std::filesystem::path uploads_dir);

// The fallback: JSON 404 under /api/, else the embedded client.
void InstallClientFallback(Engine& e);

}  // namespace router
