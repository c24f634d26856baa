// SPDX-License-Identifier: GPL-3.0-or-later
// The names of the worker's requests and answers, for callers that only pass them on.
#pragma once

#include <memory>

namespace quorvancore {

// Declares the structs that travel between the desktop and the worker by name alone, so a header
// can take them by pointer or reference without including their definitions. Code that creates
// one, reads its members or derives from it needs the full definition. The definitions must sit in
// this same namespace, or these names would stay separate types that are never completed.
struct BulkItem;
// A ResponsePtr may be held, copied and released while this type is still incomplete, because a
// shared_ptr fixes its deleter when it is created. Dereferencing one needs the complete type.
struct Response;
struct ModelConfig;
struct Request;
struct FileStatus;
struct SelectionStats;
struct GetWSStateRequest;
struct GetWSStateResponse;
struct GetDFRequest;
struct GetDFResponse;
struct HeartBeatRequest;
struct UpdateWsNameRequest;
struct LoadWSRequest;
struct LoadWSResponse;
struct RunStepsRequest;
struct SaveWSRequest;
struct CreateProfileRequest;
struct XlImportRequest;
struct XlImportResponse;
struct RunScriptRequest;
struct RunScriptResponse;
struct TestConnectionRequest;
struct GenerateCodeRequest;
struct GenerateCodeResponse;
struct ExportDataRequest;
struct TestCodeRequest;
struct TestCodeResponse;
struct PreviewRequest;
struct PreviewResponse;
struct CreatePlotRequest;
struct CreatePlotResponse;
struct CreateModelRequest;
struct CreateModelResponse;
struct RegisterModelRequest;
struct GetModelMetaRequest;
struct GetModelMetaResponse;
struct ModelSearchResult;
struct ModelSearchResults;
struct SearchModelsRequest;
struct SearchModelsResponse;
struct DeployWorkflowRequest;
struct ModelUploaderFilesRequest;
struct ModelUploaderFilesResponse;
struct GetObjectStorageMetaRequest;
struct GetObjectStorageMetaResponse;
struct CreateFolderRequest;
struct DeleteKeysRequest;
struct GetFileStatusRequest;
struct GetFileStatusResponse;
struct ReadFileChunkRequest;
struct ReadFileChunkResponse;
struct WriteFileChunkRequest;
struct ObjectStorageCopyRequest;
struct ObjectStorageCopyResponse;
struct CreateProcessRequest;
struct CreateProcessResponse;
struct KillProcessRequest;
struct KillProcessesRequest;
struct KillProcessesResponse;
struct StartKnownServiceRequest;
struct StartKnownServiceResponse;
struct SystemStatRequest;
struct SystemStatResponse;

using ResponsePtr = std::shared_ptr<Response>;
using ModelConfigPtr = std::shared_ptr<ModelConfig>;

} // namespace quorvancore
