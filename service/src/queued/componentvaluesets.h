#pragma once
// The value sets that describe a component as the controller knows it: when its update takes
// effect (Activates), how urgent it is (Criticality) and who applies it (UpdatableBy). The
// parsers compare the whole text without regard to letter case and without trimming; a text
// outside the set gives 0 and is not reported.
#include <QString>
#include <QStringList>

namespace ComponentActivates {
enum EComponentActivates : int {
    None = 0,
    Immediately = 1,
    AfterReboot = 2,
    AfterDeviceReset = 3,
    AfterHardPowerCycle = 4,
};
// The controller's texts of 1 to 4, in value order.
const QStringList &names();
int fromText(const QString &text);
}  // namespace ComponentActivates

namespace ComponentCriticality {
enum EComponentCriticality : int {
    None = 0,
    Optional = 1,
    Recommended = 2,
    Critical = 3,
};
// The controller's texts of 1 to 3, in value order.
const QStringList &names();
int fromText(const QString &text);
}  // namespace ComponentCriticality

namespace ComponentUpdatableBy {
// The controller's texts.
extern const QString RUNTIME_AGENT;  // "RuntimeAgent": this agent installs the component
extern const QString UEFI;           // "Uefi": the system firmware applies it
extern const QString BMC;            // "Bmc": the management controller applies it
// The forms stored in a component record ("Uefi" is stored as it is).
extern const QString STORED_AGENT;   // "DORN/VEK"
extern const QString STORED_BMC;     // "VELM"
// Rewrites the list in place, element by element: "Bmc" (any case) becomes "VELM", otherwise
// "RuntimeAgent" (any case) becomes "DORN/VEK"; every other element stays as it is. Length
// and order are kept.
void normalise(QStringList &list);
}  // namespace ComponentUpdatableBy
