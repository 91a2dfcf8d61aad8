// The administrator's commands on a warehouse's opened stores, each printing what it did.
#include "server/commands/store_commands.h"

#include <cstdio>
#include <string>

#include "server/commands/backup.h"
#include "server/commands/check.h"
#include "server/storage/files/file_blobs.h"
#include "server/storage/sqlite/sqlite_store.h"
#include "server/warehouse/api.h"
#include "server/warehouse/keys.h"
#include "server/warehouse/text.h"
#include "server/warehouse/tokens.h"

namespace tivolen::server {

namespace {

std::string IdOf(const std::string& key) {
    return key.substr(0, key.find(kClaimSeparator));
}

// token add / list / revoke. They work on the store alone, so they may run while the server
// serves: a new token is good for its next request, a revoked one is refused from then on.
int TokenCommand(const Config& config, MetadataStore& meta, std::int64_t now) {
    const std::string& sub = config.args.front();
    if (sub == "add") {
        std::string error;
        const auto token = AddUploadToken(meta, config.args[1], config.tokenDays, now, error);
        if (!token) {
            std::fprintf(stderr, "tivolen-warehouse: %s\n", error.c_str());
            return 1;
        }
        // The one time it is shown: only its hash is kept.
        std::printf("%s\n", token->c_str());
        std::fprintf(stderr, "upload token %s made; it is shown only this once\n", config.args[1].c_str());
        return 0;
    }
    if (sub == "revoke") {
        if (!meta.revokeToken(config.args[1])) {
            std::fprintf(stderr, "tivolen-warehouse: no token named %s\n", config.args[1].c_str());
            return 1;
        }
        std::printf("revoked %s\n", config.args[1].c_str());
        return 0;
    }
    auto when = [](std::int64_t t) { return t == 0 ? std::string("-") : UtcText(t); };
    std::printf("name\tcreated\tlast used\tuploads\tbytes\texpires\n");
    for (const UploadToken& t : meta.listTokens()) {
        std::string expires = t.expiresAt == 0 ? "never" : UtcText(t.expiresAt);
        if (t.expiresAt != 0 && t.expiresAt <= now) expires += " (expired)";
        std::printf("%s\t%s\t%s\t%llu\t%llu\t%s\n", t.name.c_str(), UtcText(t.createdAt).c_str(),
                    when(t.lastUsed).c_str(), static_cast<unsigned long long>(t.uploads),
                    static_cast<unsigned long long>(t.bytes), expires.c_str());
    }
    return 0;
}

// sxcu NAME and flameshot-script NAME: a new token NAME inside a file for another capture tool,
// printed on standard output. A new token, not an existing one: only its hash is stored, and a
// token given on the command line would stay in the shell's history and the process list.
int UploaderFileCommand(const Config& config, MetadataStore& meta, std::int64_t now) {
    std::string base = config.publicUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) {
        std::fprintf(stderr,
                     "tivolen-warehouse: %s needs --public-url URL, the address the uploader reaches\n",
                     config.command.c_str());
        return 2;
    }
    const std::string& name = config.args.front();
    std::string error;
    const auto token = AddUploadToken(meta, name, config.tokenDays, now, error);
    if (!token) {
        std::fprintf(stderr, "tivolen-warehouse: %s\n", error.c_str());
        return 1;
    }
    const std::string text =
        config.command == "sxcu" ? SxcuFile(name, *token, base) : FlameshotScript(name, *token, base);
    std::fputs(text.c_str(), stdout);
    std::fprintf(stderr, "upload token %s made for this file; the file is the only copy of it\n",
                 name.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int List(const Opened& o) {
    ForEachImage(o.meta(), false, 500, [](const ImageRecord& r) {
        std::printf("%s\t%s\t%ux%u\t%llu\t%s\t%s\t%s\n", r.id.c_str(), UtcText(r.uploadedAt).c_str(), r.width,
                    r.height, static_cast<unsigned long long>(r.size), r.uploader.c_str(),
                    r.expiresAt ? ("expires " + UtcText(r.expiresAt)).c_str() : "never expires",
                    r.originalName.c_str());
    });
    return 0;
}

int Delete(const Opened& o) {
    const std::string id = IdOf(o.config.args.front());
    if (!IsToken(id) || !o.warehouse.deleteImage(id)) {
        std::fprintf(stderr, "tivolen-warehouse: no image %s\n", id.c_str());
        return 1;
    }
    std::printf("deleted %s\n", id.c_str());
    // A file that would not go has its line above; its row stays marked deleted.
    if (o.meta().findImage(id)) {
        std::fprintf(stderr,
                     "tivolen-warehouse: %s is no longer served, but its files are still there; "
                     "the next start or sweep removes them\n",
                     id.c_str());
        return 1;
    }
    return 0;
}

int Purge(const Opened& o) {
    const std::uint64_t days = o.config.olderThanDays;
    // "--older-than 0" means everything, this second's uploads included.
    const std::int64_t cutoff =
        o.warehouse.now() - static_cast<std::int64_t>(days) * 86400 + (days == 0 ? 1 : 0);
    const std::size_t n = o.warehouse.purgeOlderThan(cutoff);
    std::printf("purged %zu images older than %llu days\n", n, static_cast<unsigned long long>(days));
    if (const std::uint64_t left = o.meta().stats().deleted; left > 0) {
        std::fprintf(stderr,
                     "tivolen-warehouse: %llu images are no longer served, but their files are still "
                     "there; the next start or sweep removes them\n",
                     static_cast<unsigned long long>(left));
        return 1;
    }
    return 0;
}

int Check(const Opened& o) {
    const CheckReport r = CheckWarehouse(o.meta(), *o.stores.blobs);
    for (const std::string& line : r.problems) std::printf("%s\n", line.c_str());
    std::printf("checked %llu images and %llu files: %s\n", static_cast<unsigned long long>(r.images),
                static_cast<unsigned long long>(r.blobs),
                r.ok() ? "all well" : (std::to_string(r.problems.size()) + " problems").c_str());
    return r.ok() ? 0 : 1;
}

int Backup(const Opened& o) {
    auto* sqlite = dynamic_cast<SqliteMetadataStore*>(o.stores.meta.get());
    auto* files = dynamic_cast<FileBlobStore*>(o.stores.blobs.get());
    if (!sqlite || !files) {
        std::fprintf(stderr,
                     "tivolen-warehouse: backup copies an embedded warehouse; back up PostgreSQL with "
                     "pg_dump and the bucket with its own tools (docs/warehouse.md)\n");
        return 1;
    }
    const std::string& to = o.config.args.front();
    const BackupReport r = BackupWarehouse(*sqlite, *files, to);
    std::printf("backed up %llu images (%llu bytes) to %s", static_cast<unsigned long long>(r.images),
                static_cast<unsigned long long>(r.bytes), to.c_str());
    if (r.dropped > 0)
        std::printf("; %llu rows deleted meanwhile left out", static_cast<unsigned long long>(r.dropped));
    std::printf("\n");
    return 0;
}

int Stats(const Opened& o) {
    const StoreStats st = o.meta().stats();
    std::printf("images %llu\nbytes %llu\npending_deletions %llu\noldest %s\nnewest %s\n",
                static_cast<unsigned long long>(st.images), static_cast<unsigned long long>(st.bytes),
                static_cast<unsigned long long>(st.deleted), st.oldest ? UtcText(st.oldest).c_str() : "-",
                st.newest ? UtcText(st.newest).c_str() : "-");
    return 0;
}

const std::pair<const char*, StoreCommand> kStoreCommands[] = {
    {"token", [](const Opened& o) { return TokenCommand(o.config, o.meta(), o.warehouse.now()); }},
    {"sxcu", [](const Opened& o) { return UploaderFileCommand(o.config, o.meta(), o.warehouse.now()); }},
    {"flameshot-script",
     [](const Opened& o) { return UploaderFileCommand(o.config, o.meta(), o.warehouse.now()); }},
    {"list", List},
    {"delete", Delete},
    {"purge", Purge},
    {"check", Check},
    {"backup", Backup},
    {"stats", Stats},
};

}  // namespace

StoreCommand FindStoreCommand(std::string_view name) {
    for (const auto& [known, command] : kStoreCommands)
        if (name == known) return command;
    return nullptr;
}

}  // namespace tivolen::server
