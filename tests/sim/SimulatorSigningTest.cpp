// velora-sim's signed script: the key its ready file names checks the script it serves, unless it
// was told to tamper with the script after signing; every start has a key of its own.
#include "cloud/ScriptSignature.h"
#include "cloud/UpdateScript.h"
#include "loopback/Addresses.h"
#include "sim/Simulator.h"

#include <QtTest>

namespace {

// Runs the simulator against a small script file and compares what it serves with that file.
// init() writes kScript into a new temporary folder before each test function run, and Options()
// points the simulator at that script and at a ready file in the same folder. Start() must come
// before ReadyValues(), which takes the served URL and the key from the ready file. The second
// line's leading spaces are part of the comparison, so trimmed lines would count as changed.
const QStringList kScript{QStringLiteral("echo first"), QStringLiteral("  mkdir -p /tmp/x"),
                          QStringLiteral("echo last")};

// What a started simulator's ready file says, by key.
QHash<QString, QString> ReadyValues(const QString& path) {
    QFile file(path);
    // A ready file that cannot be opened gives an empty hash, so the lookups in the tests then
    // yield empty strings.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QHash<QString, QString> values;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype at = line.indexOf('=');
        // Splits at the first '=' only, because Base64 padding may end a value: "scriptkey=AB=="
        // gives "AB==". Lines without '=' or with nothing before it are skipped.
        if (at > 0)
            values.insert(QString::fromUtf8(line.left(at)), QString::fromUtf8(line.mid(at + 1)));
    }
    return values;
}

} // namespace

class SimulatorSigningTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void servedScript_data();
    void servedScript();
    void freshKeyEachStart();

private:
    SimOptions Options(bool tamper) const;

    std::unique_ptr<QTemporaryDir> m_dir;
};

void SimulatorSigningTest::init() {
    // Replacing the pointer also deletes the previous run's folder, so a ready file left there
    // can't be mistaken for the new one.
    m_dir = std::make_unique<QTemporaryDir>();
    QFile script(m_dir->filePath(QStringLiteral("script.txt")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The file is flushed and closed when script goes out of scope, before a test starts its
    // simulator.
    script.write((kScript.join(u'\n') + u'\n').toUtf8());
}

SimOptions SimulatorSigningTest::Options(bool tamper) const {
    SimOptions options;
    options.address = QString::fromLatin1(Loopback::SimSigning);
    options.scriptAddress = options.address;
    options.lookup = false;
    options.scriptFile = m_dir->filePath(QStringLiteral("script.txt"));
    options.readyFile = m_dir->filePath(QStringLiteral("ready"));
    options.tamperScript = tamper;
    return options;
}

void SimulatorSigningTest::servedScript_data() {
    QTest::addColumn<bool>("tamper");
    QTest::newRow("as signed") << false;
    QTest::newRow("--tamper-script") << true;
}

void SimulatorSigningTest::servedScript() {
    QFETCH(bool, tamper);

    Simulator simulator(Options(tamper));
    simulator.Start();
    const QHash<QString, QString> ready = ReadyValues(m_dir->filePath(QStringLiteral("ready")));
    const QString url = ready.value(QStringLiteral("cloudserver"));
    const QString key = ready.value(QStringLiteral("scriptkey"));
    QVERIFY(ScriptSignature::ParseBase64(key.toLatin1(), ScriptSignature::PublicKeyBytes));
    QVERIFY(simulator.Summary().join(u'\n').contains(key));

    // Unchecked, the tampered script differs from the file in exactly one line.
    const QStringList served = UpdateScript::Split(UpdateScript::Decode(UpdateScript::Fetch(url)));
    // Equal sizes are checked first, as the loop below indexes both lists with the same i.
    QCOMPARE(served.size(), kScript.size());
    int changed = 0;
    for (qsizetype i = 0; i < served.size(); ++i)
        changed += served[i] != kScript[i] ? 1 : 0;
    QCOMPARE(changed, tamper ? 1 : 0);

    if (!tamper) {
        // The untampered script must also pass the signature check and come back unchanged,
        // indentation included.
        QCOMPARE(UpdateScript::Split(UpdateScript::Decode(UpdateScript::FetchVerified(url, key))), kScript);
        return;
    }
    try {
        UpdateScript::FetchVerified(url, key);
        QFAIL("the tampered script passed the check");
    } catch (const ScriptSignatureError& error) {
        // The exact message matters: a ScriptSignatureError raised for another reason would not
        // show that the signature mismatch was noticed.
        QCOMPARE(error.Message(), QStringLiteral("Signaturprüfung: Signatur passt nicht zum Update"));
    }
}

void SimulatorSigningTest::freshKeyEachStart() {
    QStringList keys;
    // Each simulator is destroyed at the end of its pass, so the two never run together on the one
    // address. Both write the same ready path, so the key is read before the next start.
    for (int start = 0; start < 2; ++start) {
        Simulator simulator(Options(false));
        simulator.Start();
        keys << ReadyValues(m_dir->filePath(QStringLiteral("ready"))).value(QStringLiteral("scriptkey"));
    }
    // An empty first key would differ from a real second one and satisfy the comparison below.
    QVERIFY(!keys[0].isEmpty());
    QVERIFY(keys[0] != keys[1]);
}

QTEST_GUILESS_MAIN(SimulatorSigningTest)
#include "SimulatorSigningTest.moc"
