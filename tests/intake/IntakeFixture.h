#pragma once

#include "core/Clock.h"
#include "core/TServerState.h"
#include "intake/TWebService.h"
#include "tests/fixtures/TRecordingView.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/intake/HttpTestClient.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

// A running web service on a free loopback port, with an empty register in a temporary
// data folder, a recording main window and the clock fixed at 14.12.2024 09:05:03.
class TIntakeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        TClock::SetFixed(QDateTime(QDate(2024, 12, 14), QTime(9, 5, 3)));
        ASSERT_TRUE(dir.isValid());
        state = std::make_unique<TServerState>(dir.path() + u'/', dir.path() + u'/');
        service = std::make_unique<TWebService>(*state, view);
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
    TRecordingView view;
    std::unique_ptr<TWebService> service;
};
