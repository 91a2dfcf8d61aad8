// Copying a warehouse between pairs of stores, each blob proved by its SHA-256 read back.
#include "server/storage/migrate.h"

#include <fstream>
#include <random>

#include "server/common/owners.h"
#include "server/storage/digest.h"

namespace tivolen::server {

namespace {

constexpr std::size_t kChunk = 1 << 16;

std::string spoolName() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return "migrate-" + std::to_string(rng()) + ".part";
}

// SHA-256 and length of what `reader` delivers; each piece also goes to `sink` when given.
std::pair<std::string, std::uint64_t> digestOf(BlobReader& reader, std::ostream* sink) {
    Sha256Stream sha;
    std::uint64_t total = 0;
    std::string buf(kChunk, '\0');
    for (;;) {
        const std::size_t n = reader.read(buf.data(), buf.size());
        if (n == 0) break;
        sha.add(std::string_view(buf.data(), n));
        total += n;
        if (sink && !sink->write(buf.data(), static_cast<std::streamsize>(n)))
            throw StorageError("cannot write the spool");
    }
    return {sha.hex(), total};
}

// Copies one blob and proves the copy: the destination's bytes, read back, hash as the
// source's did.
std::uint64_t copyBlob(const std::string& name, const std::string& id, BlobStore& from, BlobStore& to) {
    const auto size = from.size(name);
    if (!size) throw StorageError("image " + id + ": blob " + name + " is missing in the source");
    auto reader = from.open(name, 0, *size);
    if (!reader) throw StorageError("image " + id + ": blob " + name + " is missing in the source");
    std::string sourceSum;
    {
        // Gone however this ends: moved into the store by putFile, or removed here.
        const UniquePath spool(to.spoolFolder() / spoolName());
        {
            std::ofstream out(spool.get(), std::ios::binary | std::ios::trunc);
            if (!out) throw StorageError("cannot write the spool folder");
            auto [sum, length] = digestOf(*reader, &out);
            out.flush();
            if (!out) throw StorageError("cannot write the spool folder");
            if (length != *size)
                throw StorageError("image " + id + ": blob " + name + " ended early in the source");
            sourceSum = sum;
        }
        to.putFile(name, spool.get());
    }

    auto back = to.open(name, 0, *size);
    if (!back) throw StorageError("image " + id + ": blob " + name + " is missing after the copy");
    const auto [copySum, copyLength] = digestOf(*back, nullptr);
    if (copyLength != *size || copySum != sourceSum)
        throw StorageError("image " + id + ": blob " + name + " differs after the copy (SHA-256 " + copySum +
                           ", source " + sourceSum + ")");
    return *size;
}

}  // namespace

MigrationReport MigrateWarehouse(MetadataStore& fromMeta, BlobStore& fromBlobs, MetadataStore& toMeta,
                                 BlobStore& toBlobs,
                                 const std::function<void(const ImageRecord&, bool)>& progress) {
    MigrationReport report;
    // Tokens first, as their hashes: a token keeps working after the move, and each image
    // copied below adds itself to its token's counts as an upload does.
    for (UploadToken token : fromMeta.listTokens()) {
        token.uploads = 0;
        token.bytes = 0;
        token.lastUsed = 0;
        toMeta.addToken(token);
    }
    ForEachImage(fromMeta, false, 200, [&](const ImageRecord& image) {
        // A row in the destination is written only after its blobs were verified, so an image
        // found there is done. One marked deleted there stays deleted.
        if (toMeta.findImage(image.id)) {
            ++report.skipped;
            if (progress) progress(image, false);
            return;
        }
        report.bytes += copyBlob(image.blobName, image.id, fromBlobs, toBlobs);
        // A preview is made on its first request, so one never asked for is not there yet; the
        // destination makes it the same way.
        if (!image.thumbName.empty() && fromBlobs.size(image.thumbName))
            report.bytes += copyBlob(image.thumbName, image.id, fromBlobs, toBlobs);
        toMeta.insertImage(image);
        ++report.copied;
        if (progress) progress(image, true);
    });
    return report;
}

}  // namespace tivolen::server
