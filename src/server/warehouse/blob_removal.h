#pragma once
// Removing an image's blobs where one that will not go must not stop the caller.
#include <string>

#include "server/storage/storage.h"

namespace tivolen::server {

// One blob that will not go (a file made immutable, a folder in its place, a store refusing)
// must not stop a delete, a purge or the start: it leaves its line naming the blob, and
// whoever asked goes on; false when it is still there.
bool RemoveBlob(BlobStore& blobs, const std::string& name);
// Both blobs of a row, the preview too: true when neither is left.
bool RemoveBlobsOf(BlobStore& blobs, const ImageRecord& r);

}  // namespace tivolen::server
