#pragma once

#include "PelloraMac/Shell/CompanionMacControllerFixture.h"
#include "PelloraMac/Shell/CompanionUpdater.h"
#include "PelloraMac/Shell/TelemetrySession.h"
#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QMessageBox>
#include <QWidget>
#include <atomic>
#include <thread>

namespace pellora::test {

// An update framework that answers what the test sets.
class FakeSoftwareUpdater final : public SoftwareUpdater {
public:
    bool automaticChecks = true;
    int checks = 0;
    std::function<void(bool)> observer;

    bool isAvailable() const override { return true; }
    void setDelegate(Delegate*) override {}
    void setSendsSystemProfile(bool) override {}
    void observeCanCheckForUpdates(std::function<void(bool)> o) override
    {
        observer = std::move(o);
        observer(true);
    }
    void start() override {}
    void checkForUpdates() override { ++checks; }
    bool automaticallyChecksForUpdates() const override { return automaticChecks; }
    void setAutomaticallyChecksForUpdates(bool checks) override { automaticChecks = checks; }
};

// Model files fetched the way the test says: held until the run is stopped (the installer stays
// downloading until paused), or refused as a network failure.
class ScriptedModelTransport final : public CompanionModelDownloading {
public:
    std::atomic<bool> refuses = false;

    void download(const QUrl&, const QString&, qint64, const Progress& progress,
                  const std::stop_token& stop) const override
    {
        if (refuses)
            throw CompanionModelInstallerFailure(CompanionModelInstallerFailure::Case::network);
        progress(0);
        while (!stop.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        throw CancellationError();
    }
};

class AdjustableFreeSpace final : public FreeSpaceProvider {
public:
    std::atomic<qint64> bytes = qint64(1) << 40;
    std::optional<qint64> availableBytes(const QString&) const override { return bytes.load(); }
};

// Controllers over the controller fixture's sessions, with installers on a scripted transport,
// the views' environment (texts are the keys), a telemetry session on its own suite and a fake
// updater. Counts the system model's availability checks.
class SettingsFixture : public ControllerFixture {
public:
    SettingsFixture()
    {
        auto counting = std::make_shared<CompanionSessionEnvironment>(*environment);
        counting->checkSystemModel = [this] {
            ++systemModelChecks;
            return SystemModelAvailability::unavailable;
        };
        environment = counting;
    }

    CompanionMacController::Dependencies settingsDependencies(bool fallbackCatalog = false)
    {
        CompanionMacController::Dependencies made = dependencies(fallbackCatalog);
        made.makeInstaller = [this](const CompanionModelDescriptor& descriptor, const QString& root) {
            return std::make_shared<CompanionModelInstaller>(descriptor.manifest, root, transport, hub, freeSpace);
        };
        return made;
    }
    std::shared_ptr<CompanionMacController> settingsController(bool fallbackCatalog = false)
    {
        return controller(primary(), settingsDependencies(fallbackCatalog));
    }
    std::shared_ptr<CompanionSession> previewSession()
    {
        CompanionSession::Options options;
        options.repository = repository;
        options.isPreview = true;
        const auto made = keep(CompanionSession::create(environment, std::move(options)));
        made->loadPreviewFixture(false);
        return made;
    }
    std::shared_ptr<CompanionMacController> previewController()
    {
        return controller(previewSession(), settingsDependencies());
    }
    // A session built for tests: neither the primary nor a preview.
    std::shared_ptr<CompanionSession> testSession()
    {
        CompanionSession::Options options;
        options.repository = repository;
        options.connectionFactory = [](std::stop_token) -> QCoro::Task<CompanionSession::Connection> {
            throw CancellationError();
            co_return CompanionSession::Connection{};
        };
        return keep(CompanionSession::create(environment, std::move(options)));
    }

    // Drives the model's installer on the scripted transport into `status`.
    void driveInstaller(CompanionMacController& made, const TestModel& model, CompanionModelInstaller::Status status)
    {
        using Status = CompanionModelInstaller::Status;
        const std::optional<CompanionModelDescriptor> descriptor = made.catalog().descriptor(model.id);
        ASSERT_TRUE(descriptor);
        CompanionModelInstaller& installer = made.installer(*descriptor);
        operations.push_back(installer.resume());
        if (status == Status::paused) {
            ASSERT_TRUE(spinUntil([&] { return installer.status() == Status::downloading; }));
            installer.pause();
        }
        ASSERT_TRUE(spinUntil([&] { return installer.status() == status; })) << int(installer.status());
    }

    template <typename W>
    W* shown(W* widget)
    {
        widget->show();
        spinTurns(4);
        return widget;
    }
    template <typename W = QWidget>
    static W* child(const QObject* root, const QString& name)
    {
        return root->findChild<W*>(name);
    }
    // Present and not hidden within `root`.
    static bool showing(const QWidget* root, const QString& name)
    {
        const auto* found = child(root, name);
        return found && found->isVisibleTo(root);
    }
    // What a user's pick in the list does: the current row changes, then `activated`.
    static void pick(QComboBox* box, int index)
    {
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    // The defaults suite's file as it is on disk (empty when there is none).
    QByteArray defaultsBytes() const
    {
        QFile file(scratch.path() + QStringLiteral("/defaults.json"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QStringList items(const QComboBox* box)
    {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    }
    // The open message box of that name and its button with that text.
    static QMessageBox* openBox(const QWidget* root, const QString& name)
    {
        QMessageBox* box = child<QMessageBox>(root, name);
        return box && box->isVisible() ? box : nullptr;
    }
    static QAbstractButton* boxButton(const QMessageBox* box, const QString& text)
    {
        for (QAbstractButton* button : box->buttons())
            if (button->accessibleName() == text)
                return button;
        return nullptr;
    }

    std::shared_ptr<ScriptedModelTransport> transport = std::make_shared<ScriptedModelTransport>();
    std::shared_ptr<AdjustableFreeSpace> freeSpace = std::make_shared<AdjustableFreeSpace>();
    std::vector<QCoro::Task<void>> operations;
    int systemModelChecks = 0;

    CompanionTicker ticker;
    CompanionViewEnvironment view{{}, locale, clock, ticker};
    std::shared_ptr<TypedDefaults> telemetryDefaults
        = std::make_shared<TypedDefaults>(scratch.path() + QStringLiteral("/telemetry.json"));
    std::shared_ptr<TelemetrySession> telemetry = std::make_shared<TelemetrySession>(
        std::make_unique<TelemetryConsentStore>(telemetryDefaults, QStringLiteral("US")),
        std::make_shared<NoopTelemetryClient>(), nullptr);
    std::shared_ptr<FakeSoftwareUpdater> framework = std::make_shared<FakeSoftwareUpdater>();
};

}  // namespace pellora::test
