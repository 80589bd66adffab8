/*
 * Defines the fixed texts the program shares: paths, command lines, option words, Redfish
 * addresses and keys, result names and patterns. Including constants.h is needed for linking,
 * because a const object at namespace scope stays private to its source file unless an extern
 * declaration comes first. Some values repeat parts of others as plain text and nothing derives
 * one from the other, so a changed path or release has to be followed through the list. The state
 * list is filled during static initialization, so static objects of other source files cannot
 * count on finding it filled.
 */
#include "constants.h"

// CommonConstants
const QString VEK_INSTALL_ROOT = QStringLiteral("/opt/vek/");
// CGlobalCore::maskCommandLineSecrets puts this into the replacement text of a regular expression,
// where a backslash followed by a digit would be read as a group reference. Keep such pairs out of
// it.
const QString MASKED_SECRET = QStringLiteral("<********>");
const QString URL_WITH_CREDENTIALS_PATTERN = QStringLiteral("htt[ps]+://.*:.*@.*");
const QString DEFAULT_STAGING_DIRECTORY_NAME = QStringLiteral("stagingdirectory");
// Group 1 holds the word together with the number, "Tier 10" or "Tier10", since \s* also accepts
// no blank at all. A caller that wants the bare number has to cut it out.
const QString SERVER_GENERATION_PATTERN = QStringLiteral("(Tier\\s*\\d+)");
// The blanks after the colon are consumed before group 1 starts, and the dot stops at a line feed
// by default. "Product Name: ABC 1" therefore gives "ABC 1" even in the middle of a longer text.
const QString PRODUCT_NAME_PATTERN = QStringLiteral("Product Name: *(.+)");

// DataFileNames
const QString AGENT_DEFAULTS_FILE = QStringLiteral("../data/VEK_Tier10.json");
// Like the other "../data/" names this is a relative path, so the file it reaches depends on the
// directory it is joined to or, if used as it stands, on the working directory.
const QString TASK_SETTINGS_DEFAULTS_FILE = QStringLiteral("../data/VEKTasksettings.json");
const QString MESSAGE_REGISTRY_FILE = QStringLiteral("../data/VEKRegistryEN_Redfish.json");
const QString REGISTER_SEQUENCE_FILE = QStringLiteral("../data/VEKRegisterSequence.json");

// BlobToolCommands
const QString REDFISH_OP_POST = QStringLiteral("rawpost");
const QString REDFISH_OP_GET = QStringLiteral("rawget");
const QString REDFISH_OP_PATCH = QStringLiteral("rawpatch");
const QString REDFISH_OP_DELETE = QStringLiteral("rawdelete");
const QString REDFISH_OP_PUT = QStringLiteral("rawput");
const QString REDFISH_OP_DOWNLOAD = QStringLiteral("downloadcomp");
const QString REDFISH_OP_BLOB = QStringLiteral("talvgooey");
// Ends in a slash so that a file name can be appended directly. It starts with the text of
// VEK_INSTALL_ROOT, and REST_TOOL_PATH spells the whole directory out again, so moving the
// installation means editing all three.
const QString REST_TOOL_DIRECTORY = QStringLiteral("/opt/vek/rest/usr/sbin/");
const QString REST_TOOL_PATH = QStringLiteral("/opt/vek/rest/usr/sbin/velmrest");
// The seven operation words from here on have the same texts as the REDFISH_OP_ constants, for
// example "rawpost" in both POST entries. They are separate objects, so a change to one set does
// not reach the other.
const QString REST_TOOL_POST = QStringLiteral("rawpost");
const QString REST_TOOL_GET = QStringLiteral("rawget");
const QString REST_TOOL_PATCH = QStringLiteral("rawpatch");
const QString REST_TOOL_DELETE = QStringLiteral("rawdelete");
const QString REST_TOOL_PUT = QStringLiteral("rawput");
const QString REST_TOOL_BLOB = QStringLiteral("talvgooey");
const QString REST_TOOL_DOWNLOAD = QStringLiteral("downloadcomp");
// Holds the option word alone, without a blank or an equals sign. The directory has to follow as
// an argument of its own, or the caller adds the separator.
const QString REST_TOOL_OUTDIR_OPTION = QStringLiteral("--outdir");
const QString REST_TOOL_PAYLOAD_NAME = QStringLiteral("JsonPayload");

// NamespaceNames
const QString AGENT_NAMESPACE = QStringLiteral("TALVVEK");
const QString SETTINGS_NAMESPACE = QStringLiteral("Settings");
const QString SYSTEM_INVENTORY_NAMESPACE = QStringLiteral("SystemInventory");
const QString SERVER_SETTINGS_NAMESPACE = QStringLiteral("TalvServerSettings");
// From here on the namespaces are all lower case, while those above have capitals. QString's == is
// case-sensitive, so a name received in another case does not compare equal without folding.
const QString BASELINE_SETTINGS_NAMESPACE = QStringLiteral("firmwaredriverbaselinesettings");
const QString PL_TASK_SETTINGS_NAMESPACE = QStringLiteral("pltasksettings");
// This text is also the end of "pltasksettings", so a contains or endsWith test for it hits both
// namespaces. Compare the whole name to tell them apart.
const QString TASK_SETTINGS_NAMESPACE = QStringLiteral("tasksettings");
const QString UPDATE_TASK_QUEUE_NAMESPACE = QStringLiteral("updatetaskqueue");

// RestUris
const QString TASK_QUEUE_EXPANDED_URI = QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.");
// The query asks a Redfish service to return the members' contents inside the collection instead
// of links alone, which saves a request for each entry. Nothing can be appended as a path after
// it; COMPONENT_REPOSITORY_URI serves for that.
const QString COMPONENT_REPOSITORY_EXPANDED_URI = QStringLiteral("/redfish/v1/UpdateService/ComponentRepository/?$expand=.");
const QString COMPONENT_REPOSITORY_URI = QStringLiteral("/redfish/v1/UpdateService/ComponentRepository/");
const QString REDFISH_ROOT_URI = QStringLiteral("/redfish/v1/");
const QString AGENT_URI_SEGMENT = QStringLiteral("/talvvek");
// With the closing slash this matches only where something follows the segment:
// "/talvvek/settings" contains it, an address ending in "/talvvek" does not. AGENT_URI_SEGMENT is
// found in both.
const QString AGENT_URI_PREFIX = QStringLiteral("/talvvek/");
const QString SERVER_SETTINGS_URI_SEGMENT = QStringLiteral("/talvserversettings");
const QString SERVER_SETTINGS_URI_PREFIX = QStringLiteral("/talvserversettings/");
// The letter case differs from the path in TASK_QUEUE_EXPANDED_URI
// ("updateService/updatetaskqueue" against "UpdateService/UpdateTaskQueue"), so a case-sensitive
// prefix test between the two fails.
const QString TASK_QUEUE_URI = QStringLiteral("/redfish/v1/updateService/updatetaskqueue/");
const QString CERTIFICATE_AUTHENTICATION_URI = QStringLiteral("/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/");

// JsonKeys
const QString JSON_CERTIFICATE_LOGIN_ENABLED = QStringLiteral("CertificateLoginEnabled");
const QString JSON_STRICT_CAC_MODE_ENABLED = QStringLiteral("StrictCACModeEnabled");
const QString JSON_LINKS = QStringLiteral("links");
const QString JSON_VIRTUAL_MEDIA = QStringLiteral("VirtualMedia");
const QString JSON_MEDIA_TYPES = QStringLiteral("MediaTypes");
const QString JSON_INSERTED = QStringLiteral("Inserted");
const QString JSON_MEMBER = QStringLiteral("Member");
const QString JSON_MEMBERS = QStringLiteral("Members");
// This is one flat key that stands beside "Members" in the same object, not a path into it. The at
// sign and the dot belong to the key.
const QString JSON_MEMBERS_COUNT = QStringLiteral("Members@odata.count");
const QString JSON_RESOURCES = QStringLiteral("Resources");
const QString JSON_HREF = QStringLiteral("href");
const QString JSON_TYPE = QStringLiteral("Type");
const QString JSON_REGISTER_SEQUENCE = QStringLiteral("RegisterSequence");
const QString JSON_OEM = QStringLiteral("Oem");
const QString JSON_ODATA_ID = QStringLiteral("@odata.id");
const QString JSON_ODATA_TYPE = QStringLiteral("@odata.type");
const QString JSON_ODATA_CONTEXT = QStringLiteral("@odata.context");
// In Redfish this key holds an array of message objects. JSON_MESSAGE_ID is looked up in an
// element of that array, not in the object that carries the array.
const QString JSON_EXTENDED_INFO = QStringLiteral("@Message.ExtendedInfo");
const QString JSON_MESSAGE_ID = QStringLiteral("MessageId");
const QString JSON_OEM_MAKER = QStringLiteral("Talve");
const QString JSON_MANAGER = QStringLiteral("Manager");
const QString JSON_EXTERNAL_MANAGER = QStringLiteral("ExternalManager");
const QString CLOUD_MANAGER_NAME = QStringLiteral("Skyleaf");
// Group 1 is the single digit 4, 5 or 6 and group 2 the version with two decimals: "Velm 5 version
// 2.78" gives "5" and "2.78". "Velm 5 version 2.7" does not match, because the second decimal is
// required.
const QString CONTROLLER_VERSION_PATTERN = QStringLiteral("Velm ([456]) version ([0-9]+\\.[0-9][0-9])");

// UpdateResultNames
const QString RESULT_UPDATE_FAILED = QStringLiteral("UpdateFailed");
const QString RESULT_SUCCESS_FEEDBACK = QStringLiteral("SuccessFeedback");
// Also the beginning of "SuccessFeedback", so a startsWith test cannot separate the two results.
const QString RESULT_SUCCESS = QStringLiteral("Success");
const QString RESULT_SYSTEM_RESET_REQUIRED = QStringLiteral("SystemResetRequired");
const QString RESULT_DEVICE_RESET_REQUIRED = QStringLiteral("DeviceResetRequired");
const QString RESULT_ALREADY_UP_TO_DATE = QStringLiteral("AlreadyUpToDate");
const QString RESULT_REPOSITORY_UNAVAILABLE = QStringLiteral("UpdateRepositoryUnavailable");
const QString RESULT_NOT_APPLICABLE = QStringLiteral("UpdateNotApplicable");
const QString RESULT_BAD_PARAMETER = QStringLiteral("UpdateBadParameter");
const QString RESULT_INVALID_OS = QStringLiteral("UpdateInvalidOS");
const QString RESULT_INVALID_FILE = QStringLiteral("UpdateInvalidFile");
// Also the ending of "SystemResetRequired" and "DeviceResetRequired". Only an exact comparison
// singles out this result, while an endsWith test takes in all three.
const QString RESULT_RESET_REQUIRED = QStringLiteral("ResetRequired");
const QString RESULT_CANCELLED = QStringLiteral("UpdateCancelled");
const QString RESULT_DEPENDENCY_FAILURE = QStringLiteral("UpdateDependencyFailure");
const QString RESULT_INTERNAL_ERROR = QStringLiteral("InternalError");
const QString RESULT_TPM_OVERRIDE_ENABLED = QStringLiteral("FWFlashTPMOverrideEnabled");
const QString RESULT_ALREADY_IN_PROGRESS = QStringLiteral("UpdateAlreadyInProgress");

// PackageToolConstants
const QString COMPONENT_SILENT_OPTIONS = QStringLiteral("-s -f");
// Ends right after the option, with no blank. The caller has to put one before the component name,
// otherwise the name runs into "-n".
const QString ESXCLI_COMPONENT_REMOVE = QStringLiteral("esxcli software component remove -n");
const QString ESXCLI_VIB_REMOVE = QStringLiteral("esxcli software vib remove -n");
// The leading "./" ties the step to the working directory, so the process has to be started in the
// directory that holds the program.
const QString EXECUTE_COMPONENT_STEP = QStringLiteral("./Execute_Component");
const QString TESSARA_SHARE_DIRECTORY = QStringLiteral("/usr/share/tessara/");
const QString COMPONENT_LOG_FILE = QStringLiteral("/var/zbq/Component.log");
const QString COMPONENT_DIRECTORY = QStringLiteral("/opt/Tessara_Component");
const QString ESXCLI_SOURCES_COMPONENT_LIST = QStringLiteral("esxcli software sources component list -d");
// Unlike the other esxcli texts this one has a blank at both ends, so the component name can be
// appended directly. The keyvalue formatter makes the answer independent of the layout meant for
// people.
const QString ESXCLI_COMPONENT_GET = QStringLiteral(" esxcli --formatter=keyvalue software component get -n ");
const QString INSTALL_LOG_HEADER = QStringLiteral("\n=============== Tessara Tool Installation Log ===============\n");
const QString INSTALL_LOG_FOOTER = QStringLiteral("\n==================================================================\n");
const QString INSTALL_LOG_MISSING = QStringLiteral("\nError: Update log is not generated by component.\n");

// SignatureCheckConstants
const QString SHA512_CHECK_COMMAND = QStringLiteral("sha512sum -c");
// Includes the dot, so it is appended to a full file name: "a.zip" becomes "a.zip.sha512". The
// check command reads the names to verify from such a list and resolves relative ones against the
// working directory.
const QString SHA512_EXTENSION = QStringLiteral(".sha512");
// Makes tar leave out the modification times stored in the archive, so unpacked files carry the
// time of unpacking.
const QString TAR_TOUCH_OPTION = QStringLiteral("--touch");
const QString DORN_WORD = QStringLiteral("dorn");
const QString QUORL_WORD = QStringLiteral("quorl");
const QString RPM_COMMAND = QStringLiteral("rpm");
const QString RPM_IMPORT_OPTION = QStringLiteral("--import");
const QString TAR_COMMAND = QStringLiteral("tar");
// The letter f has to stay last, because tar takes what follows it as the archive name.
const QString TAR_EXTRACT_OPTIONS = QStringLiteral("-xvf");
const QString RPM_CHECKSIG_OPTION = QStringLiteral("--checksig");
// The p makes rpm query a package file given by path. Without it, as in RPM_QUERY_OPTION, rpm
// looks in the database of installed packages.
const QString RPM_QUERY_PACKAGE_INFO_OPTION = QStringLiteral("-qpi");
const QString RPM_QUERY_OPTION = QStringLiteral("-q");
const QString RPM_QUERY_ALL_OPTION = QStringLiteral("-qa");
const QString IMPORTED_KEYS_FILE = QStringLiteral(".GPGimportkeys");
// rpm records an imported public key as a package entry of this name, so the keys present can be
// listed with an ordinary package query.
const QString GPG_PUBKEY_PACKAGE = QStringLiteral("gpg-pubkey");
// A package passes only when its signatures were checked: "digests OK" alone is unsigned.
const QString CHECKSIG_OK_PATTERN = QStringLiteral("^(.*\\.rpm):((?!NOT OK)[\\s\\S])* signatures OK$");

// EngineConstants
const QString TALVDORN_EXECUTABLE = QStringLiteral("talvdorn_bin_x64");
const QString DORN_EXECUTABLE = QStringLiteral("dorn_bin_x64");
const QString GATHERLOGS_SCRIPT = QStringLiteral("gatherlogs.sh");
const QString TALVONCFG_EXECUTABLE = QStringLiteral("talvoncfg");
const QString TALVDORN_DROP_TABLE_EXECUTABLE = QStringLiteral("talvdorn_drop_table_x64");
const QString TALVDORN_MIGRATION_EXECUTABLE = QStringLiteral("talvdorn_migration_x64");
const QString DORN_DROP_TABLE_EXECUTABLE = QStringLiteral("dorn_drop_table_x64");
const QString DORN_MIGRATION_EXECUTABLE = QStringLiteral("dorn_migration_x64");
const QString TALVONCFG_LIBRARY = QStringLiteral("libtalvoncfg64.so");
// A file name wildcard, not a regular expression: each star stands for any run of characters.
// "talvdorn_b12.txt" fits, with the first star taking "talv" and the second nothing.
const QString DORN_BUILD_FILE_PATTERN = QStringLiteral("*dorn*_b*.txt");
const QString DORN_OPTION_INPUTFILEENC = QStringLiteral("-inputfileenc");
const QString DORN_OPTION_IGNORE_WARNINGS = QStringLiteral("-ignore_warnings");
const QString DORN_OPTION_VERSION = QStringLiteral("-v");
const QString DORN_OPTION_OVERRIDEDB = QStringLiteral("-overridedb");
const QString DORN_OPTION_TPMBYPASS = QStringLiteral("-tpmbypass");
const QString DORN_OPTION_IGNORE_TPM = QStringLiteral("-ignore_tpm");
const QString INPUT_FILE_TARGETS = QStringLiteral("[TARGETS]");
const QString INPUT_FILE_HOST_LOCALHOST = QStringLiteral("HOST=localhost");
// A complete line with its value, whereas the two VELM_ entries below are bare keys to which the
// writer of the input file has to add the equals sign and the value.
const QString INPUT_FILE_USE_CURRENT_CREDENTIAL = QStringLiteral("USECURRENTCREDENTIAL=YES");
const QString INPUT_FILE_END = QStringLiteral("[END]");
const QString INPUT_FILE_VELM_USERNAME = QStringLiteral("VELM_USERNAME");
const QString INPUT_FILE_VELM_PASSWORD = QStringLiteral("VELM_PASSWORD");
const QString STAGE_INPUT_FILE = QStringLiteral("stageinputfile.txt");
const QString DEPLOY_INPUT_FILE = QStringLiteral("deployinputfile.txt");
const QString VERIFY_INPUT_FILE = QStringLiteral("verifyinputfile.txt");
const QString DORN_PRODUCT_NAME = QStringLiteral("Tessara Manager");
const QString DORN_TEMP_DIRECTORY = QStringLiteral("/tmp/TALVDORN/localhost/");

// CommandFileConstants
const QString HELP_FILE = QStringLiteral("../data/OnDemandHelp.txt");
const QString CONFIGURATION_SECTION = QStringLiteral("TessaraToolsConfiguration");
const QString EXPORTED_INVENTORY_FILE = QStringLiteral("ExportedSystemInventoryData.json");
const QString VEK_PROGRAM_NAME = QStringLiteral("vek");
const QString VERIFY_SWITCH = QStringLiteral("-verify");
// The digits are optional, so "biosActuatorZIP" and "biosActuatorZIP12" both match, and group 1
// returns the name including its number.
const QString BIOS_ACTUATOR_PATTERN = QStringLiteral("(biosActuatorZIP[0-9]*)");
const QString LOCAL_STORAGE_ACTUATOR_PATTERN = QStringLiteral("(localStorageActuatorZIP[0-9]*)");
const QString LOCAL_STORAGE_ACTUATOR = QStringLiteral("localStorageActuatorZIP");
const QString BIOS_ACTUATOR = QStringLiteral("biosActuatorZIP");
const QString BIOS_ACTUATOR_SIGNATURE = QStringLiteral("biosActuatorZIP.sig");
const QString LOCAL_STORAGE_ACTUATOR_SIGNATURE = QStringLiteral("localStorageActuatorZIP.sig");
const QString CONFIGURE_SIGNATURE_FOLDER = QStringLiteral("/opt/vek/signature_files/");
const QString CONFIGURE_INTERPRETER = QStringLiteral("/usr/bin/python");
const QString CONFIGURE_SIGNERS_FILE = QStringLiteral("../data/ConfigureSigners.txt");
// DeploymentStates
const QStringList DeploymentStateList = {
    QStringLiteral("Pending"), QStringLiteral("Staging"), QStringLiteral("Staged"),
    QStringLiteral("StageFailed"), QStringLiteral("Installing"),
    QStringLiteral("InstalledPendingReboot"), QStringLiteral("InstallFailed"),
    QStringLiteral("Activating"), QStringLiteral("ActivateFailed"), QStringLiteral("Activated"),
    QStringLiteral("ScheduleFailed"), QStringLiteral("Scheduled")};
// Because the list lacks this state, an indexOf for it yields -1. Code that turns a state into a
// position has to handle it separately.
const QString DEPLOYMENT_STATE_IDLE = QStringLiteral("Idle");

// ReleaseVersion
const QString VEK_RELEASE_VERSION = QStringLiteral("4.6.0");
// CGlobalCore::createVersionDirectory turns the dots into underscores, giving the directory name
// "4_6_0_", so the last dot shows up there too. The release is written out in three constants here
// that have to change together.
const QString VEK_RELEASE_VERSION_DOTTED = QStringLiteral("4.6.0.");
const QString VEK_BUILD_VERSION = QStringLiteral("4.6.0..TALVTOOLS_SVN_BRANCH.TALVTOOLS_SVN_VERSION.x64");
