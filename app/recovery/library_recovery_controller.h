// Leads the user out of a library that cannot be opened: watches the note store's recovery issue,
// holds sync off, asks the store what can be offered, shows one dialog at a time through the
// presenter, runs the chosen operation as one task behind a progress panel, and owns the orderly
// quit while recovery is under way. Main thread; built once and kept for the life of the process.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>

#include "app/library_backup/library_restore_consent.h"
#include "app/recovery/library_recovery_account.h"
#include "app/recovery/library_recovery_presenting.h"
#include "platform/async/cancellation.h"
#include "platform/async/shared_task.h"

namespace pallimer {

class NoteStore;

class LibraryRecoveryController : public QObject {
  Q_OBJECT

 public:
  // account is null when account services are off. With automaticPresentation, every published
  // issue starts the flow. quit ends the application; its flag says it may terminate at once.
  LibraryRecoveryController(NoteStore& store, std::shared_ptr<LibraryRecoveryAccount> account,
                            std::shared_ptr<LibraryRecoveryPresenting> presenter, bool automaticPresentation,
                            std::function<void()> checkUpdates, std::function<void()> openSettings,
                            std::function<void(bool)> quit, QObject* parent = nullptr);
  ~LibraryRecoveryController() override;

  // Starts the flow unless one is under way or there is no issue; returns at once.
  void requestPresentation();
  // Starts the quit sequence once; later calls do nothing.
  void requestQuit();

  // Whether "Recover Notes…" is offered: the store has a recovery issue.
  bool hasRecoveryIssue() const;
  // Whether quitting must go through requestQuit: an issue, recovery work, or the store busy.
  bool needsRecoveryQuit() const;
  // The flag of the last quit the controller asked for: the library still had its issue, so the
  // application may terminate without flushing edits.
  bool permitsRecoveryQuit() const { return permitsRecoveryQuit_; }

 signals:
  void hasRecoveryIssueChanged();

 private:
  using Continuation = std::function<void(LibraryRecoveryController&)>;
  // The work of one recovery step; it throws platform::CancelledError once the quit has begun.
  using Operation =
      std::function<QCoro::Task<void>(QPointer<LibraryRecoveryController>, platform::CancellationToken)>;

  void issuePublished(bool present);
  // Runs the task that make starts as the one recovery work, with the token a quit cancels.
  void startWork(std::function<QCoro::Task<void>(platform::CancellationToken)> make);
  void finishWork(Continuation next);
  void dispatch(LibraryRecoveryAction action);
  void run(QString message, bool success, bool remoteCopy, Operation operation,
           std::optional<Continuation> completed = std::nullopt);
  void failed(const std::exception_ptr& error, bool remoteCopy);
  void retry();
  void fetchRemote();
  std::shared_ptr<LibraryRecoveryCoordinator> coordinator() const;
  std::shared_ptr<LibraryRecoverySyncController> syncController() const;

  static QCoro::Task<void> startedOnNextTurn(std::function<QCoro::Task<void>(platform::CancellationToken)> make,
                                             platform::CancellationToken cancel);
  // Tasks hold the controller weakly: each ends quietly once it is gone.
  static QCoro::Task<void> prepare(QPointer<LibraryRecoveryController> self, platform::CancellationToken cancel);
  QCoro::Task<void> offerWithoutLocalCopy(std::exception_ptr failure, platform::CancellationToken cancel);
  static QCoro::Task<void> runOperation(QPointer<LibraryRecoveryController> self, Operation operation, bool success,
                                        bool remoteCopy, std::optional<Continuation> completed,
                                        platform::CancellationToken cancel);
  static QCoro::Task<void> showMain(QPointer<LibraryRecoveryController> self);
  static QCoro::Task<void> showSuccess(QPointer<LibraryRecoveryController> self);
  static QCoro::Task<void> confirmLocal(QPointer<LibraryRecoveryController> self);
  static QCoro::Task<void> confirmRemote(QPointer<LibraryRecoveryController> self);
  static QCoro::Task<void> retryOperation(QPointer<LibraryRecoveryController> self, platform::CancellationToken cancel);
  static QCoro::Task<void> restoreLocalOperation(QPointer<LibraryRecoveryController> self,
                                                 LibraryRestoreProposal proposal, platform::CancellationToken cancel);
  static QCoro::Task<void> fetchOperation(QPointer<LibraryRecoveryController> self, platform::CancellationToken cancel);
  // Sync held off and the account session restored before the account's credentials are asked for.
  static QCoro::Task<APISession> accountCredentials(QPointer<LibraryRecoveryController> self, AccountKey key,
                                                    platform::CancellationToken cancel);
  static QCoro::Task<void> restoreRemoteOperation(QPointer<LibraryRecoveryController> self,
                                                  LibraryRemoteRestoreProposal proposal,
                                                  std::shared_ptr<LibraryRecoveryCoordinator> coordinator,
                                                  platform::CancellationToken cancel);
  static QCoro::Task<void> cancelRemoteOperation(QPointer<LibraryRecoveryController> self,
                                                 LibraryRemoteRestoreProposal proposal,
                                                 std::shared_ptr<LibraryRecoveryCoordinator> coordinator);
  static QCoro::Task<void> quitSequence(QPointer<LibraryRecoveryController> self, platform::SharedTask<> running);

  QPointer<NoteStore> store_;
  std::shared_ptr<LibraryRecoveryAccount> account_;
  std::shared_ptr<LibraryRecoveryPresenting> presenter_;
  bool automaticPresentation_;
  std::function<void()> checkUpdates_;
  std::function<void()> openSettings_;
  std::function<void(bool)> quit_;

  bool working_ = false;  // a preparation or an operation runs
  platform::SharedTask<> work_;  // its task
  std::shared_ptr<platform::CancellationSource> workCancellation_;
  platform::SharedTask<> quitWork_;
  std::optional<LibraryRestoreProposal> local_;
  std::optional<LibraryRemoteRestoreProposal> remote_;
  bool canUseRemote_ = false;
  std::optional<QString> notice_;
  bool signIn_ = false;
  std::optional<LibraryRecoveryDialog> specialDialog_;
  bool queued_ = false;
  bool presenting_ = false;
  bool showingSuccess_ = false;
  bool waitingForExternalAction_ = false;
  bool quitRequested_ = false;
  bool permitsRecoveryQuit_ = false;
};

}  // namespace pallimer
