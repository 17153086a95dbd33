// Library recovery's view of the account: the model's sync services and controller, its
// snapshot and its restore, for as long as the model lives.
#include "app/account_settings/account_settings_model.h"

namespace pallimer {

class AccountSettingsModel::RecoveryAccount final : public LibraryRecoveryAccount {
 public:
  explicit RecoveryAccount(AccountSettingsModel* model) : model_(model) {}

  std::shared_ptr<LibraryRecoveryCoordinator> syncCoordinator() const override {
    if (!model_ || !model_->syncServices_) return nullptr;
    return model_->syncServices_->coordinator;
  }
  std::shared_ptr<LibraryRecoverySyncController> syncController() const override {
    return model_ ? model_->syncController_ : nullptr;
  }
  AccountSessionSnapshot sessionSnapshot() const override {
    return model_ ? model_->sessionSnapshot_ : AccountSessionSnapshot::signedOut();
  }
  QCoro::Task<void> restore(QDateTime now) override {
    const QPointer<AccountSettingsModel> model = model_;
    if (!model) co_return;
    QCoro::Task<void> restoring = model->restore(std::move(now));
    co_await std::move(restoring);
  }

 private:
  QPointer<AccountSettingsModel> model_;
};

std::shared_ptr<LibraryRecoveryAccount> AccountSettingsModel::libraryRecoveryAccount() {
  return std::make_shared<RecoveryAccount>(this);
}

}  // namespace pallimer
