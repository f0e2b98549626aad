// Code-signature checks of packages and of the Microsoft runtime redistributable. Failures
// come back as false with a detail text that the callers put into their own messages.
#pragma once

#include <QString>

enum class RevocationCheck { WholeChain, None };

struct SignerIdentity {
    QString organisation;
    QString commonName;
    QString country;
};

// The maker's code-signing identity (a build setting).
const SignerIdentity &makerSignerIdentity();

// A short English text for a verification result.
QString trustErrorText(quint32 result);

// One verification: the result (0 = trusted); on success the subject text
// "CN=.., O=.., C=.." and whether the signer is the maker.
quint32 signerSubject(const QString &path, RevocationCheck revocation, QString *subject, bool *isMaker);
// One verification: the result; on success the signer's organisation and common name (both
// cleared first).
quint32 signerNames(const QString &path, RevocationCheck revocation, QString *organisation, QString *commonName);

// Whether the file is signed by the maker. `detail` may be null.
bool verifyMakerSignature(const QString &path, QString *detail = nullptr);
// Whether the file is signed by Microsoft.
bool verifyMicrosoftSignature(const QString &path, QString *detail);
