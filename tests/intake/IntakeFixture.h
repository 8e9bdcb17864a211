#pragma once

#include "core/Clock.h"
#include "core/TServerState.h"
#include "intake/TWebService.h"
#include "service/TRegisterCommands.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/TRecordingView.h"
#include "tests/fixtures/TestFiles.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

// A running web service on a free loopback port, entering its reports through the register
// commands into an empty register in a temporary data folder, a recording view of their
// events and the clock fixed at 14.12.2024 09:05:03.
class TIntakeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        TClock::SetFixed(QDateTime(QDate(2024, 12, 14), QTime(9, 5, 3)));
        ASSERT_TRUE(dir.isValid());
        state = std::make_unique<TServerState>(dir.path() + u'/', dir.path() + u'/');
        commands = std::make_unique<TRegisterCommands>(*state);
        view.Follow(*commands);
        service = std::make_unique<TWebService>(*state);
        service->SetReportApplier([this](const TReportRequest& request, const TReportValues& values,
                                         const QDateTime& received) {
            commands->StoreReport(request, values, received);
        });
        service->Start(0);
        ASSERT_TRUE(service->IsActive());
    }
    void TearDown() override {
        service.reset();
        TClock::Reset();
    }

    // One GET from a helper thread while this thread serves the GUI side.
    THttpAnswer Get(const QByteArray& target) {
        const int port = service->Port();
        return WhileServing([port, target] { return HttpGet(port, target); });
    }
    QStringList LogLines() const { return LogMessages(state->LogFile()); }
    const QStringList& ServerLog() const { return service->ServerLog().Lines(); }

    QTemporaryDir dir;
    std::unique_ptr<TServerState> state;
    std::unique_ptr<TRegisterCommands> commands;
    TRecordingView view;
    std::unique_ptr<TWebService> service;
};
