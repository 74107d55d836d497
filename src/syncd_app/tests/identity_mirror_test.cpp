#include "zemvari/syncd_app/identity_mirror.h"

#include <gtest/gtest.h>

#include "syncd_app_fixture.h"

namespace zemvari::syncd_app {
namespace {

using testing::mode_of;
using testing::read_file;
using testing::write_file;

class IdentityMirror : public testing::AppFixture {
  protected:
    void write_identity() {
        write_file(syncd_dir() / "cert.pem", "CERT\n");
        write_file(syncd_dir() / "key.pem", "KEY\n");
        write_file(syncd_dir() / "shared_secret.txt", "SECRET=");
    }
};

TEST_F(IdentityMirror, AllFilesPresentReadsNothingFromTheVault) {
    write_identity();
    store_->put("syncd-key-pem", "OTHER KEY");
    restore_syncd_identity(app());
    EXPECT_TRUE(store_->keys_read().empty());
    EXPECT_EQ(read_file(syncd_dir() / "key.pem"), "KEY\n");
}

TEST_F(IdentityMirror, AMissingFileComesBackByteForByteAndOwnerOnly) {
    write_identity();
    std::filesystem::remove(syncd_dir() / "key.pem");
    std::filesystem::remove(syncd_dir() / "shared_secret.txt");
    const std::string key = "-----BEGIN PRIVATE KEY-----\r\nMIG\u00e9\n-----END PRIVATE KEY-----";
    store_->put("syncd-key-pem", key);
    store_->put("syncd-cert-pem", "NOT USED");
    store_->put("syncd-shared-secret", "  s3cr3t==  ");
    restore_syncd_identity(app());
    EXPECT_EQ(store_->keys_read(),
              (std::vector<std::string>{"syncd-key-pem", "syncd-shared-secret"}));
    EXPECT_EQ(read_file(syncd_dir() / "key.pem"), key);
    EXPECT_EQ(read_file(syncd_dir() / "shared_secret.txt"), "  s3cr3t==  ");
    EXPECT_EQ(read_file(syncd_dir() / "cert.pem"), "CERT\n");
    EXPECT_EQ(mode_of(syncd_dir() / "key.pem"), 0600u);
    EXPECT_EQ(mode_of(syncd_dir() / "shared_secret.txt"), 0600u);
}

TEST_F(IdentityMirror, AnEmptyVaultRestoresNothing) {
    restore_syncd_identity(app());
    EXPECT_FALSE(std::filesystem::exists(syncd_dir() / "cert.pem"));
    EXPECT_FALSE(std::filesystem::exists(syncd_dir() / "key.pem"));
    EXPECT_EQ(store_->keys_read().size(), 3u);
}

TEST_F(IdentityMirror, BackupCopiesUtf8FilesAndSkipsOthers) {
    write_identity();
    write_file(syncd_dir() / "key.pem", std::string("KEY\xff\xfe", 5));
    write_file(syncd_dir() / "shared_secret.txt", "");
    store_->put("syncd-key-pem", "PREVIOUS KEY");
    backup_syncd_identity(app());
    auto entries = store_->entries();
    EXPECT_EQ(entries.at("syncd-cert-pem"), "CERT\n");
    EXPECT_EQ(entries.at("syncd-key-pem"), "PREVIOUS KEY");
    EXPECT_EQ(entries.at("syncd-shared-secret"), "");
}

TEST_F(IdentityMirror, DeleteRemovesTheThreeCopiesOnly) {
    store_->put("syncd-cert-pem", "C");
    store_->put("syncd-key-pem", "K");
    store_->put("syncd-shared-secret", "S");
    store_->put("zemvari_device_id", "D");
    delete_syncd_identity(app());
    EXPECT_EQ(store_->entries().size(), 1u);
    EXPECT_EQ(store_->entries().count("zemvari_device_id"), 1u);
}

}  // namespace
}  // namespace zemvari::syncd_app
