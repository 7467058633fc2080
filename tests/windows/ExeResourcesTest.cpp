// What Explorer, "Apps & Features" and the loader read from the three executables: a version block
// naming the product and version, the application manifest (id 1, asInvoker, so Windows' installer
// detection never asks for elevation) and the icon. Read through the same Windows calls they use.
// And the subsystem in the PE header: the console programs print where they are started.
#include <QtTest>

#include <windows.h>

#include <cstddef>
#include <vector>

namespace {

// Checks the resources and the header of each built executable, one data row per program.
// resources() first reads the version strings through the version API, then opens the file as a
// Module for the manifest and icon, and finally takes the subsystem from the raw header bytes. The
// helpers report a missing item as an empty string, empty bytes, false or 0, so the comparisons in
// resources() are what fail the test. Here the returned length includes the terminating null, so
// "1.2" arrives as 4 and is cut to 3, and the text is copied before the block that holds it is
// freed.
QString versionString(const std::wstring& exe, const wchar_t* name) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &handle);
    if (size == 0)
        return {};
    std::vector<char> block(size);
    if (!GetFileVersionInfoW(exe.c_str(), 0, size, block.data()))
        return {};
    // The eight hex digits select the string table by language and code page; strings stored under
    // another pair are not found and give an empty result.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904E4\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0)
        return {};
    return QString::fromWCharArray(static_cast<const wchar_t*>(value), int(length) - 1);
}

// The Subsystem field of the PE optional header (at the same offset in PE32 and PE32+); 0 when the
// file holds no PE image.
int peSubsystem(const QString& exe) {
    QFile file(exe);
    const QByteArray head = file.open(QIODevice::ReadOnly) ? file.read(4096) : QByteArray();
    // The DOS header is 0x40 bytes long, which also guarantees that the four bytes at 0x3C can be
    // read.
    if (!head.startsWith("MZ") || head.size() < 0x40)
        return 0;
    const qsizetype pe = qFromLittleEndian<quint32>(head.constData() + 0x3C);
    // Signature, file header and the field's own offset add up to 4 + 20 + 68 = 92, so a PE header
    // at 128 puts the field at 220.
    const qsizetype field = pe + 4 + IMAGE_SIZEOF_FILE_HEADER + offsetof(IMAGE_OPTIONAL_HEADER64, Subsystem);
    // The bounds test comes first and covers the signature too, since that lies before the field.
    // A header beyond the 4096 bytes read counts as no PE image. The explicit length 4 keeps the
    // two null bytes in the comparison.
    if (field + 2 > head.size() || head.mid(pe, 4) != QByteArray("PE\0\0", 4))
        return 0;
    return qFromLittleEndian<quint16>(head.constData() + field);
}

// Owns a module handle opened for its resources only, so none of the executable's code runs.
// Copying is disabled because two owners would free the same handle twice. A failed load leaves
// the handle null, which the caller has to check.
struct Module {
    explicit Module(const std::wstring& exe)
        : handle(LoadLibraryExW(exe.c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~Module() {
        if (handle)
            FreeLibrary(handle);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    QByteArray resource(const wchar_t* type, const wchar_t* name) const {
        HRSRC found = FindResourceW(handle, name, type);
        if (!found)
            return {};
        HGLOBAL loaded = LoadResource(handle, found);
        const void* data = loaded ? LockResource(loaded) : nullptr;
        // Copies the bytes, so the result stays valid after the module is freed.
        return data ? QByteArray(static_cast<const char*>(data), int(SizeofResource(handle, found)))
                    : QByteArray();
    }

    bool hasIconGroup() const {
        bool any = false;
        // The callback can't capture anything, so the address of the flag travels through the
        // LONG_PTR argument.
        EnumResourceNamesW(
            handle, RT_GROUP_ICON,
            [](HMODULE, LPCWSTR, LPWSTR, LONG_PTR found) -> BOOL {
                *reinterpret_cast<bool*>(found) = true;
                // One icon group is enough, so this ends the enumeration. The call itself then
                // reports FALSE as well, which is why the answer comes from the flag.
                return FALSE;
            },
            reinterpret_cast<LONG_PTR>(&any));
        return any;
    }

    HMODULE handle;
};

} // namespace

class ExeResourcesTest : public QObject {
    Q_OBJECT

private slots:
    void resources_data() {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("internalName");
        QTest::addColumn<QString>("fileVersion");
        QTest::addColumn<int>("subsystem");
        QTest::newRow("program") << QStringLiteral(VELORA_UPDATER_EXE) << "VeloraUpdater" << VELORA_VERSION
                                 << int(IMAGE_SUBSYSTEM_WINDOWS_GUI);
        QTest::newRow("script tool") << QStringLiteral(VELORA_SCRIPT_EXE) << "velora-script" << VELORA_VERSION
                                     << int(IMAGE_SUBSYSTEM_WINDOWS_CUI);
        QTest::newRow("fleet") << QStringLiteral(VELORA_FLEET_EXE) << "velora-fleet" << VELORA_VERSION
                               << int(IMAGE_SUBSYSTEM_WINDOWS_CUI);
    }

    void resources() {
        QFETCH(QString, exe);
        QFETCH(QString, internalName);
        QFETCH(QString, fileVersion);
        QFETCH(int, subsystem);
        const std::wstring path = QDir::toNativeSeparators(exe).toStdWString();
        QVERIFY2(QFileInfo::exists(exe), qPrintable(exe));

        QCOMPARE(versionString(path, L"InternalName"), internalName);
        // The product name is the same for all three programs; only the internal name tells them
        // apart.
        QCOMPARE(versionString(path, L"ProductName"), QStringLiteral("VeloraUpdater"));
        QCOMPARE(versionString(path, L"FileVersion"), fileVersion);
        QVERIFY(!versionString(path, L"FileDescription").isEmpty());

        Module module(path);
        // FindResourceW takes a null module to mean the running process, so without this check the
        // test could read its own resources.
        QVERIFY(module.handle);
        const QByteArray manifest = module.resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
        QVERIFY2(manifest.contains("requestedExecutionLevel level=\"asInvoker\""), manifest.constData());
        QVERIFY(manifest.contains("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}")); // Windows 10 and 11
        QVERIFY(module.hasIconGroup());
        QCOMPARE(peSubsystem(exe), subsystem);
    }
};

QTEST_GUILESS_MAIN(ExeResourcesTest)
#include "ExeResourcesTest.moc"
