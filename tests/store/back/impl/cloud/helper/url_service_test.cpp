#include "store/back/impl/cloud/helper/url_service.h"

#include "store/back/impl/cloud/helper/service_settings.h"
#include "support/qstring_printer.h"
#include "utils/preferences.h"
#include "utils/test_run.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tabulon;

namespace {

// Each test starts from a fresh choice of address, its own preferences and the test-run switch on.
class UrlServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qunsetenv(UrlService::kTestPortVariable);
        UrlService::resetForTesting();
        ServiceSettings::setPreferences(preferences);
    }
    void TearDown() override
    {
        TestRun::setForTesting(true);
        qunsetenv(UrlService::kTestPortVariable);
        UrlService::resetForTesting();
        ServiceSettings::resetForTesting();
    }
    void setBase(const QString &url) { preferences->setString(QString::fromLatin1(ServiceSettings::kBaseUrlKey), url); }

    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
};

} // namespace

TEST_F(UrlServiceTest, TestRunTalksPlainHttpToLocalhostPort8080WhateverIsConfigured)
{
    setBase(QStringLiteral("https://service.example.com"));
    EXPECT_EQ(UrlService::instance().getBaseUrl(), QStringLiteral("http://localhost:8080"));
    EXPECT_EQ(UrlService::instance().getUrl(QStringLiteral("spreadsheets/42/versions")),
              QStringLiteral("http://localhost:8080/v1/spreadsheets/42/versions"));
}

TEST_F(UrlServiceTest, TestPortVariableNamesAnotherPort)
{
    qputenv(UrlService::kTestPortVariable, "41234");
    EXPECT_EQ(UrlService::instance().getBaseUrl(), QStringLiteral("http://localhost:41234"));
}

TEST_F(UrlServiceTest, MalformedTestPortIsRefusedAndNothingIsKept)
{
    for (const char *port : {"http", "0", "70000", "80x"}) {
        qputenv(UrlService::kTestPortVariable, port);
        EXPECT_THROW(UrlService::instance().getBaseUrl(), ServiceAddressException) << port;
    }
    qputenv(UrlService::kTestPortVariable, "9999");
    EXPECT_EQ(UrlService::instance().getBaseUrl(), QStringLiteral("http://localhost:9999"));
}

TEST_F(UrlServiceTest, AddressIsChosenOnceUntilReset)
{
    EXPECT_EQ(UrlService::instance().getBaseUrl(), QStringLiteral("http://localhost:8080"));
    qputenv(UrlService::kTestPortVariable, "9090");
    EXPECT_EQ(UrlService::instance().getBaseUrl(), QStringLiteral("http://localhost:8080"));
    UrlService::resetForTesting();
    EXPECT_EQ(UrlService::instance().getBaseUrl(), QStringLiteral("http://localhost:9090"));
}

TEST_F(UrlServiceTest, OneLeadingSlashOfThePathIsDropped)
{
    auto &urls = UrlService::instance();
    EXPECT_EQ(urls.getUrl(QStringLiteral("/spreadsheets")), urls.getUrl(QStringLiteral("spreadsheets")));
    EXPECT_EQ(urls.getUrl(QStringLiteral("//spreadsheets")), QStringLiteral("http://localhost:8080/v1//spreadsheets"));
}

TEST_F(UrlServiceTest, OutsideTestRunsTheSettingIsTheBaseWithoutTrailingSlash)
{
    TestRun::setForTesting(false);
    setBase(QStringLiteral("https://service.example.com/api/"));
    EXPECT_EQ(UrlService::instance().getUrl(QStringLiteral("spreadsheets/42/versions")),
              QStringLiteral("https://service.example.com/api/v1/spreadsheets/42/versions"));
}

TEST_F(UrlServiceTest, OutsideTestRunsAnEmptySettingFailsUntilOneIsWritten)
{
    TestRun::setForTesting(false);
    EXPECT_THROW(UrlService::instance().getBaseUrl(), ServiceAddressException);
    setBase(QStringLiteral("https://service.example.com"));
    EXPECT_EQ(UrlService::instance().getBaseUrl(), QStringLiteral("https://service.example.com"));
}

TEST_F(UrlServiceTest, PlainHttpIsAcceptedOnlyToThisComputer)
{
    struct Case {
        const char *address;
        bool accepted;
    };
    const Case cases[] = {
        {"https://service.example.com", true},
        {"HTTPS://service.example.com:8443/", true},
        {"http://localhost:8080", true},
        {"http://LOCALHOST", true},
        {"http://127.0.0.1:9000", true},
        {"http://127.1.2.3", true},
        {"http://[::1]:8080", true},
        {"http://service.example.com", false},
        {"http://192.168.1.10:8080", false},
        {"http://10.0.2.2:8080", false},
        {"http://[::2]:8080", false},
        {"http://localhost.example.com", false},
        {"http://localhost.evil.example", false},
        {"http://127.evil.example", false},
        {"http://127.0.0.1.evil.example", false},
        {"http://0x7f.1", false},
        {"http://0177.0.0.1", false},
        {"http://2130706433", false},
        {"http://127.1", false},
        {"http://127.0.0.256", false},
        {"ftp://service.example.com", false},
        {"service.example.com", false},
        {"https://user:secret@service.example.com", false},
        {"https://service.example.com/?x=1", false},
        {"https://service.example.com/#top", false},
        {"", false},
    };
    for (const auto &c : cases) {
        const QString address = QString::fromLatin1(c.address);
        if (c.accepted) {
            EXPECT_NO_THROW(UrlService::checkedBaseUrl(address)) << c.address;
        } else {
            EXPECT_THROW(UrlService::checkedBaseUrl(address), ServiceAddressException) << c.address;
        }
    }
}

TEST_F(UrlServiceTest, RefusalSaysWhyAndNeverEchoesAPassword)
{
    try {
        UrlService::checkedBaseUrl(QStringLiteral("http://service.example.com"));
        FAIL() << "accepted";
    } catch (const ServiceAddressException &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("Plain http is refused"))) << e.what();
        EXPECT_TRUE(e.message().contains(QStringLiteral("service.example.com"))) << e.what();
    }
    try {
        UrlService::checkedBaseUrl(QStringLiteral("https://user:secret@service.example.com"));
        FAIL() << "accepted";
    } catch (const ServiceAddressException &e) {
        EXPECT_FALSE(QString::fromUtf8(e.what()).contains(QStringLiteral("secret"))) << e.what();
    }
}

TEST_F(UrlServiceTest, OutsideTestRunsAPlainHttpSettingToAnotherMachineIsRefused)
{
    TestRun::setForTesting(false);
    setBase(QStringLiteral("http://service.example.com"));
    EXPECT_THROW(UrlService::instance().getUrl(QStringLiteral("spreadsheets")), ServiceAddressException);
}

TEST_F(UrlServiceTest, FrontendUrlOnlyWhenTheBaseIsTheDevelopmentAddress)
{
    TestRun::setForTesting(false);
    setBase(QStringLiteral("http://127.0.0.1:8080/"));
    EXPECT_EQ(UrlService::instance().frontendUrl(), std::nullopt); // empty by default
    preferences->setString(QString::fromLatin1(ServiceSettings::kDevFrontendBaseUrlKey),
                           QStringLiteral("http://10.0.2.2:8080"));
    EXPECT_EQ(UrlService::instance().frontendUrl(), std::nullopt); // another address, and refused
    preferences->setString(QString::fromLatin1(ServiceSettings::kDevFrontendBaseUrlKey),
                           QStringLiteral("http://127.0.0.1:8080"));
    EXPECT_EQ(UrlService::instance().frontendUrl(), QStringLiteral("http://127.0.0.1:8080"));
}

TEST_F(UrlServiceTest, FreeTextIsEncodedAsOneComponent)
{
    const std::pair<const char *, const char *> cases[] = {
        {"a/b+c é", "a%2Fb%2Bc%20%C3%A9"},
        {"x & y=z?", "x%20%26%20y%3Dz%3F"},
        {"100%", "100%25"},
        {"plain-text_1.2~", "plain-text_1.2~"},
        {"", ""},
    };
    for (const auto &[text, encoded] : cases)
        EXPECT_EQ(UrlService::encodeComponent(QString::fromUtf8(text)), QString::fromLatin1(encoded)) << text;
}

TEST_F(UrlServiceTest, QueryPairsAreJoinedWithTheirValuesEncoded)
{
    EXPECT_EQ(UrlService::withQuery(QStringLiteral("spreadsheets"), {}), QStringLiteral("spreadsheets"));
    EXPECT_EQ(UrlService::withQuery(QStringLiteral("spreadsheets/1/copy"),
                                    {{QStringLiteral("newName"), QStringLiteral("Q1 & Q2+")},
                                     {QStringLiteral("copyPermissions"), QStringLiteral("true")}}),
              QStringLiteral("spreadsheets/1/copy?newName=Q1%20%26%20Q2%2B&copyPermissions=true"));
}

TEST_F(UrlServiceTest, BatchCheckWordIsASettingWithTheSharedDefault)
{
    EXPECT_EQ(ServiceSettings::batchCheckWord(), QStringLiteral("TbCheck1"));
    preferences->setString(QString::fromLatin1(ServiceSettings::kBatchCheckWordKey), QStringLiteral("Other123"));
    EXPECT_EQ(ServiceSettings::batchCheckWord(), QStringLiteral("Other123"));
    preferences->setString(QString::fromLatin1(ServiceSettings::kBatchCheckWordKey), QString());
    EXPECT_EQ(ServiceSettings::batchCheckWord(), QStringLiteral("TbCheck1"));
}
