#pragma once
// The embedded blob store: one file per blob in <data>/images, uploads in progress in
// <data>/spool. A blob appears only by rename of a synced file, followed by a sync of the
// folder, so after a crash a name is either the whole file or absent.
#include <filesystem>

#include "server/storage/storage.h"

namespace tivolen::server {

class FileBlobStore final : public BlobStore {
public:
    // Creates the folders; throws StorageError.
    explicit FileBlobStore(const std::filesystem::path& dataFolder);

    void putFile(std::string_view name, const std::filesystem::path& file) override;
    void putBytes(std::string_view name, std::string_view bytes) override;
    std::optional<std::uint64_t> size(std::string_view name) override;
    std::unique_ptr<BlobReader> open(std::string_view name, std::uint64_t offset,
                                     std::uint64_t length) override;
    bool remove(std::string_view name) override;
    std::vector<BlobInfo> list() override;
    std::filesystem::path spoolFolder() override { return spool_; }
    bool healthCheck(std::string& why) override;

    const std::filesystem::path& imageFolder() const { return images_; }

private:
    std::filesystem::path pathOf(std::string_view name) const;
    std::filesystem::path images_;
    std::filesystem::path spool_;
};

// fsync of a file by path, and of a folder (so a rename or unlink in it is durable).
void SyncPath(const std::filesystem::path& path);

}  // namespace tivolen::server
