#!/usr/bin/python3
"""An independent reader and writer of the sealed-screenshot and backup formats,
built on Python's cryptography package, for the interop tests.

  seal-shot VAULT_PUB_B64 IN OUT         seal the bytes of IN to the vault key
  open-shot SECRET_HEX IN OUT            open a sealed file with the vault's private key
  make-backup PASSWORD_HEX DB SETTINGS OUT   SETTINGS may be "-" (no settings entry)
  open-backup PASSWORD_HEX IN OUTDIR     writes the archive's entries into OUTDIR
"""
import base64
import hashlib
import io
import os
import sys
import zipfile

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

LABEL = b"zqs1-x25519"
RAW = (serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def raw_public(private):
    return private.public_key().public_bytes(*RAW)


def shot_key(shared, one_time_pub, recipient_pub):
    return hashlib.sha256(LABEL + shared + one_time_pub + recipient_pub).digest()


def seal_shot(vault_pub_b64, data):
    recipient = base64.b64decode(vault_pub_b64, validate=True)
    one_time = X25519PrivateKey.generate()
    shared = one_time.exchange(X25519PublicKey.from_public_bytes(recipient))
    one_time_pub = raw_public(one_time)
    nonce = os.urandom(12)
    return b"ZQS1" + one_time_pub + nonce + AESGCM(shot_key(shared, one_time_pub, recipient)).encrypt(nonce, data, None)


def open_shot(secret, data):
    assert data[:4] == b"ZQS1", "no magic"
    private = X25519PrivateKey.from_private_bytes(secret)
    one_time_pub = data[4:36]
    shared = private.exchange(X25519PublicKey.from_public_bytes(one_time_pub))
    key = shot_key(shared, one_time_pub, raw_public(private))
    return AESGCM(key).decrypt(data[36:48], data[48:], None)


def backup_key(password, salt):
    return hashlib.pbkdf2_hmac("sha256", password, salt, 210000, 32)


def make_backup(password, db, settings):
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("tracker.db", (1980, 1, 1, 0, 0, 0)), db, zipfile.ZIP_DEFLATED)
        if settings is not None:
            z.writestr(zipfile.ZipInfo("settings.json", (1980, 1, 1, 0, 0, 0)), settings, zipfile.ZIP_DEFLATED)
    salt = os.urandom(16)
    nonce = os.urandom(12)
    return b"ZQB1" + salt + nonce + AESGCM(backup_key(password, salt)).encrypt(nonce, archive.getvalue(), None)


def open_backup(password, data, outdir):
    assert data[:4] == b"ZQB1", "no magic"
    plain = AESGCM(backup_key(password, data[4:20])).decrypt(data[20:32], data[32:], None)
    with zipfile.ZipFile(io.BytesIO(plain)) as z:
        assert z.testzip() is None, "bad CRC"
        assert [i.filename for i in z.infolist()] == ["tracker.db", "settings.json"], z.namelist()
        for info in z.infolist():
            assert info.date_time == (1980, 1, 1, 0, 0, 0), info.date_time
            assert info.compress_type == zipfile.ZIP_DEFLATED, info.compress_type
            with open(os.path.join(outdir, info.filename), "wb") as f:
                f.write(z.read(info))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    cmd = argv[1]
    if cmd == "seal-shot":
        write(argv[4], seal_shot(argv[2], read(argv[3])))
    elif cmd == "open-shot":
        write(argv[4], open_shot(bytes.fromhex(argv[2]), read(argv[3])))
    elif cmd == "make-backup":
        settings = None if argv[4] == "-" else read(argv[4])
        write(argv[5], make_backup(bytes.fromhex(argv[2]), read(argv[3]), settings))
    elif cmd == "open-backup":
        open_backup(bytes.fromhex(argv[2]), read(argv[3]), argv[4])
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
