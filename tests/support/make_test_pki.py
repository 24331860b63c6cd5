#!/usr/bin/python3
"""Makes a throw-away PKI for the TLS tests in FOLDER.

Usage: make_test_pki.py FOLDER

Writes ca.pem (a test CA), and for each of server (names localhost and 127.0.0.1),
wrongname (names wrong.example only), expired (right names, expired yesterday), notyet
(right names, valid from tomorrow), wildcard (names *.example.test) and partial (names
l*.example.test, a partial wildcard) a NAME.pem certificate signed by the CA and its
NAME.key; selfsigned and otherca have the right names but are signed by their own key and by
another CA. Keys are made fresh every time and
live only in FOLDER.
"""
import datetime
import os
import sys
import ipaddress

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
from cryptography.x509.oid import NameOID


def write_key(path, key):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM,
                                  serialization.PrivateFormat.TraditionalOpenSSL,
                                  serialization.NoEncryption()))


def write_cert(path, cert):
    with open(path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))


def full_width(cert):
    """True when both halves of the ECDSA signature take their whole 32 bytes."""
    r, s = decode_dss_signature(cert.signature)
    return r.bit_length() > 248 and s.bit_length() > 248


def sign(builder, key):
    # Wine's certificate check rejects an ECDSA signature whose r or s is shorter than
    # 32 bytes (about one signature in 128), so the tests would fail now and then under Wine.
    # Signing again draws a new nonce; keep the first full-width one.
    while True:
        cert = builder.sign(key, hashes.SHA256())
        if full_width(cert):
            return cert


def name(common):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common)])


def main():
    folder = sys.argv[1]
    now = datetime.datetime.now(datetime.timezone.utc)
    day = datetime.timedelta(days=1)

    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = (x509.CertificateBuilder()
          .subject_name(name("Quillo Test CA")).issuer_name(name("Quillo Test CA"))
          .public_key(ca_key.public_key()).serial_number(x509.random_serial_number())
          .not_valid_before(now - day).not_valid_after(now + 2 * day)
          .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
          .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                                       content_commitment=False, key_encipherment=False,
                                       data_encipherment=False, key_agreement=False,
                                       encipher_only=False, decipher_only=False), critical=True))
    ca = sign(ca, ca_key)
    write_cert(os.path.join(folder, "ca.pem"), ca)

    right = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]
    servers = {
        "server": (right, now - day, now + 2 * day),
        "wrongname": ([x509.DNSName("wrong.example")], now - day, now + 2 * day),
        "expired": (right, now - 3 * day, now - day),
        "wildcard": ([x509.DNSName("*.example.test")], now - day, now + 2 * day),
        "partial": ([x509.DNSName("l*.example.test")], now - day, now + 2 * day),
        "notyet": (right, now + day, now + 2 * day),
        "selfsigned": (right, now - day, now + 2 * day),
        "otherca": (right, now - day, now + 2 * day),
    }
    other_key = ec.generate_private_key(ec.SECP256R1())
    for base, (names, start, end) in servers.items():
        key = ec.generate_private_key(ec.SECP256R1())
        issuer, signer = ca.subject, ca_key
        if base == "selfsigned":
            issuer, signer = name(base + ".quillo.test"), key
        elif base == "otherca":
            issuer, signer = name("Quillo Other CA"), other_key
        cert = (x509.CertificateBuilder()
                .subject_name(name(base + ".quillo.test")).issuer_name(issuer)
                .public_key(key.public_key()).serial_number(x509.random_serial_number())
                .not_valid_before(start).not_valid_after(end)
                .add_extension(x509.SubjectAlternativeName(names), critical=False)
                .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]),
                               critical=False))
        cert = sign(cert, signer)
        write_cert(os.path.join(folder, base + ".pem"), cert)
        write_key(os.path.join(folder, base + ".key"), key)


if __name__ == "__main__":
    main()
