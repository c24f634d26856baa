// SPDX-License-Identifier: GPL-3.0-or-later
// The region's logins: tokens, a worker's credential, signing in and out, passwords and the
// one-time code page.
#include "region/region_server.h"

#include "region/region_attempts.h"
#include "region/region_crypto.h"
#include "region/region_json.h"
#include "region/region_server_internal.h"
#include "region/region_workers.h"
#include "region/region_workflow_runs.h"

#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>

namespace quorvancore {

using namespace region_server_internal;

// ---------------------------------------------------------------------------------------------
// Logins and tokens

std::optional<RegionUser> RegionServer::user_by_id(qint64 id) const {
    // Only the id, e-mail and username are filled in. The callers that check a token add the
    // family or the worker_instance_id themselves.
    const auto row = store_->query_one(
        QStringLiteral("SELECT id, email, username FROM users WHERE id = ?"), {id});
    if (!row)
        return std::nullopt;
    return RegionUser{row->value(QStringLiteral("id")).toLongLong(),
                      row->value(QStringLiteral("email")).toString(),
                      row->value(QStringLiteral("username")).toString()};
}

namespace {

// A worker credential holds only within the span of logins it was issued in: the account's
// credential epoch is raised whenever it is left with no live login, so a credential given
// before that stays ended when the owner logs in again.
void end_credentials_without_login(RegionStore& store, qint64 user_id, qint64 now) {
    // A live login is a row that is neither spent nor expired; spent rows stay in the table but do
    // not count. The caller's order matters: end_login asks after its deletes, issue_tokens before
    // its insert, since the new row would itself count as a live login and keep the epoch from
    // rising.
    if (!store.query_one(QStringLiteral("SELECT 1 FROM refresh_tokens WHERE user_id = ? AND used "
                                        "= 0 AND expires_at > ?"),
                         {user_id, now}))
        store.exec(
            QStringLiteral("UPDATE users SET credential_epoch = credential_epoch + 1 WHERE id = ?"),
            {user_id});
}

qint64 credential_epoch(const RegionStore& store, qint64 user_id) {
    // An account that is gone gives -1, which differs from the 0 that a claim without an epoch
    // reads as.
    const auto row = store.query_one(
        QStringLiteral("SELECT credential_epoch FROM users WHERE id = ?"), {user_id});
    return row ? row->value(QStringLiteral("credential_epoch")).toLongLong() : -1;
}

} // namespace

// The kind claim decides which rules hold. Worker and workflow credentials go to their own checks,
// which narrow them by access; for an ordinary access token neither access nor worker_id is looked
// at here. Every refusal is thrown, so a returned user has passed.
RegionUser RegionServer::require_user(const RegionRequest& r, RegionAccess access,
                                      const QString& worker_id) {
    const QByteArray auth = r.header("authorization");
    if (!auth.startsWith("Bearer "))
        throw unauthorized(QStringLiteral("A login is required"));
    // The prefix is seven characters with its space, and it is matched with exact case above.
    const QString token = QString::fromLatin1(auth.mid(7).trimmed());
    const std::optional<QJsonObject> claims =
        RegionCrypto::verify_jwt(token, store_->signing_key(), now_sec());
    if (!claims)
        throw unauthorized(QStringLiteral("The login has expired or is not valid"));
    if (claims->value(QStringLiteral("kind")).toString() == QLatin1String("worker_credential"))
        return credential_user(*claims, access, worker_id);
    if (claims->value(QStringLiteral("kind")).toString() == QLatin1String("workflow_credential"))
        return workflow_credential_user(*claims, access);
    if (claims->value(QStringLiteral("kind")).toString() != QLatin1String("access"))
        throw unauthorized();
    // The signers write sub as a decimal string, so it is read back as text and then turned into a
    // number.
    const auto user = user_by_id(claims->value(QStringLiteral("sub")).toString().toLongLong());
    if (!user)
        throw unauthorized();
    // A new password raised the account's generation; the login the token came from must
    // still be there (not logged out, not ended for a reused refresh token).
    const QString family = claims->value(QStringLiteral("fam")).toString();
    // The generation ends all of an account's tokens at once, the family only those of one login.
    // A refresh keeps the family alive, because it spends the old row and inserts a new one in one
    // transaction. The access token therefore falls at once on logout, without waiting for its own
    // expiry.
    if (!current_generation(user->id, *claims) ||
        (!family.isEmpty() &&
         !store_->query_one(QStringLiteral("SELECT 1 FROM refresh_tokens WHERE family = ? AND "
                                           "used = 0 AND expires_at > ?"),
                            {family, now_sec()})))
        throw unauthorized(QStringLiteral("The login has ended; please log in again"));
    RegionUser signed_in = *user;
    signed_in.family = family;
    return signed_in;
}

bool RegionServer::current_generation(qint64 user_id, const QJsonObject& claims) const {
    // A token signed at generation 3 stops holding once revoke_logins raises the account to 4. A
    // missing account gives false, and a missing gen claim reads as 0.
    const auto generation = store_->query_one(
        QStringLiteral("SELECT token_generation FROM users WHERE id = ?"), {user_id});
    return generation && claims.value(QStringLiteral("gen")).toVariant().toLongLong() ==
                             generation->value(QStringLiteral("token_generation")).toLongLong();
}

std::optional<RegionUser> RegionServer::worker_owner(const QString& instance_id,
                                                     const QString& owner_id) const {
    // An empty instance_id finds no worker without asking the store. An empty owner_id means that
    // any owner will do, which renewal_owner uses; otherwise the two ids are compared as text. A
    // terminated worker counts as no worker.
    const auto w = instance_id.isEmpty()
                       ? std::nullopt
                       : store_->query_one(QStringLiteral("SELECT owner_id FROM workers WHERE "
                                                          "instance_id = ? AND state <> "
                                                          "'TERMINATED'"),
                                           {instance_id});
    if (!w || (!owner_id.isEmpty() && w->value(QStringLiteral("owner_id")).toString() != owner_id))
        return std::nullopt;
    const auto user = user_by_id(w->value(QStringLiteral("owner_id")).toLongLong());
    // The owner must still be logged in somewhere: a logout ends what the worker does too.
    if (!user || !store_->query_one(QStringLiteral("SELECT 1 FROM refresh_tokens WHERE user_id = "
                                                   "? AND used = 0 AND expires_at > ?"),
                                    {user->id, now_sec()}))
        return std::nullopt;
    return user;
}

RegionUser RegionServer::credential_user(const QJsonObject& claims, RegionAccess access,
                                         const QString& worker_id) {
    // The claims have already passed the signature check in require_user; what is tested from here
    // on is whether they still agree with the store.
    const QString instance_id = claims.value(QStringLiteral("instance_id")).toString();
    const qint64 exp = static_cast<qint64>(claims.value(QStringLiteral("exp")).toDouble());
    // worker_credential signs for exactly WORKER_CREDENTIAL_SEC, so a credential with more time
    // than that left is refused before the worker is even looked up.
    std::optional<RegionUser> user =
        exp - now_sec() > WORKER_CREDENTIAL_SEC
            ? std::nullopt
            : worker_owner(instance_id, claims.value(QStringLiteral("sub")).toString());
    // The account is tested first because the later conditions dereference it. The epoch catches
    // what the live login test in worker_owner cannot: a credential signed at epoch 5 stays
    // refused after the last logout made it 6, even when the owner has logged in again.
    if (!user || !current_generation(user->id, claims) ||
        claims.value(QStringLiteral("epoch")).toVariant().toLongLong() !=
            credential_epoch(*store_, user->id))
        throw unauthorized(QStringLiteral("The Worker's credential has ended"));
    // A worker's processes call for the worker's own record, workflow deployments, experiment
    // runs and a model's token for a Predict step; nothing else of the owner's account.
    if (!(access == RegionAccess::user_worker || access == RegionAccess::user_run ||
          (access == RegionAccess::user_own_worker && worker_id == instance_id)))
        throw RegionError(403, QStringLiteral("forbidden"),
                          QStringLiteral("A Worker's credential does not open this"),
                          {QStringLiteral("forbidden")});
    // The returned user is the owner's account; this field marks that a worker is acting for it.
    // An ordinary access token leaves it unset.
    user->worker_instance_id = instance_id;
    return *user;
}

RegionUser RegionServer::workflow_credential_user(const QJsonObject& claims, RegionAccess access) {
    // A run_id that is not a whole number reads as 0.
    const qint64 run_id = claims.value(QStringLiteral("run_id")).toInteger();
    const qint64 exp = static_cast<qint64>(claims.value(QStringLiteral("exp")).toDouble());
    // Only while its run goes, for the deployment's owner.
    const auto run =
        exp - now_sec() > RegionWorkflowRuns::CREDENTIAL_SEC
            ? std::nullopt
            : store_->query_one(QStringLiteral("SELECT d.owner_id FROM workflow_runs r JOIN "
                                               "workflow_deployments d ON d.id = r.deployment_id "
                                               "WHERE r.id = ? AND r.status = 'running'"),
                                {run_id});
    std::optional<RegionUser> user;
    // The owner named when the credential was signed must still own the deployment; if the
    // deployment has another owner now, no user is set and the check below refuses.
    if (run && run->value(QStringLiteral("owner_id")).toString() ==
                   claims.value(QStringLiteral("sub")).toString())
        user = user_by_id(run->value(QStringLiteral("owner_id")).toLongLong());
    // Neither a live login nor the credential epoch is asked for here, unlike for a worker. A
    // logout therefore leaves a running workflow its credential, while a password change or reset
    // ends it through the generation.
    if (!user || !current_generation(user->id, claims))
        throw unauthorized(QStringLiteral("The workflow run's credential has ended"));
    // A model's token to predict with, nothing else of the owner's account.
    if (access != RegionAccess::user_run)
        throw RegionError(403, QStringLiteral("forbidden"),
                          QStringLiteral("A workflow run's credential does not open this"),
                          {QStringLiteral("forbidden")});
    // A run has no worker record, so the field gets a label made from the run: run 42 becomes
    // "workflow-run-42".
    user->worker_instance_id = QStringLiteral("workflow-run-%1").arg(run_id);
    return *user;
}

RegionUser RegionServer::renewal_owner(const RegionRequest& r, const QString& instance_id) {
    // Asked with a short request signed with the worker's key, which only the worker holds.
    const QByteArray auth = r.header("authorization");
    // The key has to be found before the token can be verified, since this request is signed with
    // the worker's own key and not with the region's signing key. That is why the instance id
    // comes from the caller and is compared with the claim afterwards.
    const auto w = store_->query_one(
        QStringLiteral("SELECT worker_key FROM workers WHERE instance_id = ? AND state <> "
                       "'TERMINATED'"),
        {instance_id});
    const std::optional<QJsonObject> asked =
        !w || !auth.startsWith("Bearer ")
            ? std::nullopt
            : RegionCrypto::verify_jwt(QString::fromLatin1(auth.mid(7).trimmed()),
                                       w->value(QStringLiteral("worker_key")).toByteArray(),
                                       now_sec());
    // The worker chooses the exp of its own request, so the limit on its lifetime has to be
    // enforced here. The kind and the instance must match as well, so a token the worker signed
    // for another purpose does not pass as a renewal.
    if (!asked ||
        asked->value(QStringLiteral("kind")).toString() != QLatin1String("worker_renewal") ||
        asked->value(QStringLiteral("instance_id")).toString() != instance_id ||
        static_cast<qint64>(asked->value(QStringLiteral("exp")).toDouble()) - now_sec() >
            WORKER_RENEWAL_SEC)
        throw unauthorized(QStringLiteral("The Worker's request is not valid"));
    // The request names no owner, hence the empty id: the owner in the worker's row is taken,
    // provided that account still has a live login.
    const std::optional<RegionUser> owner = worker_owner(instance_id, {});
    if (!owner)
        throw unauthorized(QStringLiteral("The Worker's owner is not logged in"));
    return *owner;
}

RegionReply RegionServer::worker_credential(const RegionCall& call) {
    const RegionUser& owner = call.user;
    const QString instance_id = call.args.text(QStringLiteral("id"));
    // The credential carries both counters as they stand now, this generation and the credential
    // epoch below. credential_user compares them on every call, so raising either one ends the
    // credential before its exp.
    const auto generation = store_->query_one(
        QStringLiteral("SELECT token_generation FROM users WHERE id = ?"), {owner.id});
    const qint64 now = now_sec();
    // The kind sends the token to credential_user when it comes back, and instance_id ties it to
    // this one worker. The random jti keeps two credentials signed within the same second from
    // being identical.
    const QString credential = RegionCrypto::sign_jwt(
        QJsonObject{{QStringLiteral("iss"), QStringLiteral("quorvan-region")},
                    {QStringLiteral("sub"), QString::number(owner.id)},
                    {QStringLiteral("kind"), QStringLiteral("worker_credential")},
                    {QStringLiteral("instance_id"), instance_id},
                    {QStringLiteral("iat"), now},
                    {QStringLiteral("exp"), now + WORKER_CREDENTIAL_SEC},
                    {QStringLiteral("gen"),
                     generation->value(QStringLiteral("token_generation")).toLongLong()},
                    {QStringLiteral("epoch"), credential_epoch(*store_, owner.id)},
                    {QStringLiteral("jti"), RegionCrypto::random_token(9)}},
        store_->signing_key());
    return RegionReply::json(QJsonObject{{QStringLiteral("credential"), credential},
                                         {QStringLiteral("expires_in"), WORKER_CREDENTIAL_SEC}});
}

QJsonObject RegionServer::access_token(const RegionUser& user, const QString& family) {
    const qint64 now = now_sec();
    // Nothing is written here. The token only works while a live refresh_tokens row exists for its
    // family, so that row has to be stored as well, as issue_tokens does first.
    const auto generation = store_->query_one(
        QStringLiteral("SELECT token_generation FROM users WHERE id = ?"), {user.id});
    // fam is what lets require_user end this token together with its login, and gen together with
    // every login of the account.
    const QString token = RegionCrypto::sign_jwt(
        QJsonObject{
            {QStringLiteral("iss"), QStringLiteral("quorvan-region")},
            {QStringLiteral("sub"), QString::number(user.id)},
            {QStringLiteral("kind"), QStringLiteral("access")},
            {QStringLiteral("iat"), now},
            {QStringLiteral("exp"), now + ACCESS_TOKEN_SEC},
            {QStringLiteral("gen"),
             generation ? generation->value(QStringLiteral("token_generation")).toLongLong() : 0},
            {QStringLiteral("fam"), family},
            {QStringLiteral("jti"), RegionCrypto::random_token(9)}},
        store_->signing_key());
    return QJsonObject{{QStringLiteral("access_token"), token},
                       {QStringLiteral("expires_in"), ACCESS_TOKEN_SEC}};
}

// An empty family means a new login, with a new family and the full lifetime. refresh() passes
// both the family and the old end, so a login lasting until T still ends at T however often it is
// refreshed.
QJsonObject RegionServer::issue_tokens(const RegionUser& user, QString family,
                                       std::optional<qint64> expires_at) {
    // This step belongs to new logins only. During a refresh the old row is already spent and the
    // new one not yet inserted, so an account with a single login would look as if it had none,
    // and its workers' credentials would end at every refresh.
    if (family.isEmpty()) {
        // A login after a span without any (the last one ended or expired) starts a new span.
        end_credentials_without_login(*store_, user.id, now_sec());
        family = RegionCrypto::random_token(18);
    }
    const QString refresh = RegionCrypto::random_token(32);
    // Only the hash is stored. The token itself leaves in this answer and cannot be read back
    // later, so logout and refresh hash what they are given and look that up.
    store_->exec(QStringLiteral("INSERT INTO refresh_tokens (token_hash, user_id, expires_at, "
                                "family) VALUES (?, ?, ?, ?)"),
                 {RegionCrypto::sha256_hex(refresh), user.id,
                  expires_at.value_or(now_sec() + REFRESH_TOKEN_SEC), family});
    QJsonObject answer = access_token(user, family);
    answer.insert(QStringLiteral("refresh_token"), refresh);
    answer.insert(QStringLiteral("username"), user.username);
    return answer;
}

// Deleting the rows stops refreshes and console sessions; raising the generation ends the signed
// tokens already handed out, worker and workflow credentials included. No transaction is opened
// here: both callers have one running, so that the new password and the revocation take effect
// together.
void RegionServer::revoke_logins(qint64 user_id) {
    store_->exec(QStringLiteral("DELETE FROM refresh_tokens WHERE user_id = ?"), {user_id});
    store_->exec(QStringLiteral("DELETE FROM console_sessions WHERE user_id = ?"), {user_id});
    store_->exec(
        QStringLiteral("UPDATE users SET token_generation = token_generation + 1 WHERE id = ?"),
        {user_id});
}

void RegionServer::end_login(const QString& family) {
    // The owner must be read before the delete, because these rows are what links a family to its
    // account. For an unknown family nothing is found and no epoch is touched.
    const auto owner = store_->query_one(
        QStringLiteral("SELECT user_id FROM refresh_tokens WHERE family = ? LIMIT 1"), {family});
    store_->exec(QStringLiteral("DELETE FROM refresh_tokens WHERE family = ?"), {family});
    store_->exec(QStringLiteral("DELETE FROM console_sessions WHERE family = ?"), {family});
    // Worker credentials end only if this was the account's last live login; another login
    // elsewhere keeps them going.
    if (owner)
        end_credentials_without_login(*store_, owner->value(QStringLiteral("user_id")).toLongLong(),
                                      now_sec());
}

bool RegionServer::still_stored(const QString& current, const QString& checked) const {
    // A password check takes a while, and another login may replace the hash meanwhile with a
    // newer one of the same password. Say two logins both read H1: the first stores H2 and notes
    // H1 to H2, and the second still passes through that note. A changed password stores H3, which
    // the note does not name, so a check against H1 fails.
    return current == checked || (rehashed_.contains(checked) && rehashed_[checked] == current);
}

std::optional<RegionReply> RegionServer::attempts_refusal(const QString& account,
                                                          const QString& address) {
    // The refusal is handed back rather than thrown, so that the one-time code page can turn it
    // into HTML. No value means the attempt may go on.
    const qint64 wait = attempts_->wait_sec(account, address, now_sec());
    if (wait <= 0)
        return std::nullopt;
    RegionReply reply = RegionReply::error(
        429, QStringLiteral("too_many_attempts"),
        QStringLiteral("Too many failed login attempts; try again in %1 s").arg(wait),
        {QStringLiteral("too_many_attempts")});
    // The header carries the same number of seconds as the message.
    reply.headers << std::pair<QByteArray, QByteArray>("Retry-After", QByteArray::number(wait));
    return reply;
}

RegionReply RegionServer::logout(const RegionCall& call) {
    // Ends the login the refresh token belongs to, with every token it gave; an unknown or
    // ended one has nothing left to end.
    const QJsonObject body = call.request.json_object();
    const QString refresh = RegionJson::text(body, QStringLiteral("refresh_token"), 512);
    // Neither used nor expires_at is asked for, so an older, already spent token still finds its
    // family and logs the whole login out.
    if (const auto row = store_->query_one(
            QStringLiteral("SELECT family FROM refresh_tokens WHERE token_hash = ?"),
            {RegionCrypto::sha256_hex(refresh)}))
        end_login(row->value(QStringLiteral("family")).toString());
    return RegionReply::json(QJsonObject{});
}

RegionReply RegionServer::login(const RegionCall& call) {
    const RegionRequest& r = call.request;
    const QJsonObject body = r.json_object();
    // The e-mail is trimmed but the password is not, since spaces may belong to it.
    const QString email = RegionJson::text(body, QStringLiteral("email"), 320).trimmed();
    const QString password = RegionJson::text(body, QStringLiteral("password"), 1024);
    const std::optional<QString> otp = RegionJson::opt_text(body, QStringLiteral("otp"), 16);
    // Asked before any hashing starts, so a refused attempt does not cost a password check.
    if (auto refused = attempts_refusal(email, r.peer))
        return *refused;
    const auto known = store_->query_one(
        QStringLiteral("SELECT password_hash FROM users WHERE email = ?"), {email});
    // An e-mail without an account is checked as long as one with: the time tells nothing.
    const QString stored =
        known ? known->value(QStringLiteral("password_hash")).toString() : dummy_hash();
    // Written by the first step below and read by the second, which share it through the pointer.
    // An empty rehash means that the stored hash stays.
    struct Check {
        bool matches = false;
        QString rehash;
    };
    auto check = std::make_shared<Check>();
    const RegionCrypto::PasswordCost cost = store_->settings().password_cost;
    const QString peer = r.peer;
    // The first step does the slow hashing and captures only copies and the shared result; it
    // touches neither the server nor the store. Everything that reads or changes state belongs in
    // the second step, which runs once the hashing is done.
    return RegionReply::after(
        [password, stored, cost, check] {
            check->matches = RegionCrypto::verify_password(password, stored);
            // A hash of an older scheme or cost is made anew while the password is at hand.
            if (check->matches && RegionCrypto::needs_rehash(stored, cost))
                check->rehash = RegionCrypto::hash_password(password, cost);
        },
        [this, email, otp, stored, check, peer] {
            // Checks ran side by side: failures counted since this one began hold for it too,
            // so guesses sent at once are judged no more often than one after another.
            if (auto refused = attempts_refusal(email, peer))
                return *refused;
            // The account is read anew, because it may have been changed or removed while the
            // password was being checked.
            const auto row =
                store_->query_one(QStringLiteral("SELECT * FROM users WHERE email = ?"), {email});
            // The password checked must still be the account's.
            if (!row || !check->matches ||
                !still_stored(row->value(QStringLiteral("password_hash")).toString(), stored)) {
                // An unknown e-mail, a wrong password and a password changed meanwhile all end
                // here with the same message, and all count as a failure.
                attempts_->failed(email, peer, now_sec());
                throw unauthorized(QStringLiteral("The e-mail or password is not correct"),
                                   {QStringLiteral("invalid_credentials")});
            }
            // The one-time code settings are looked at only after the password has passed, so the
            // answers about them go only to someone who knows it.
            const bool mfa = row->value(QStringLiteral("mfa")).toInt() != 0;
            if (!mfa && store_->settings().mfa_mandatory)
                throw unauthorized(QStringLiteral("This Quorvan AI region requires one-time "
                                                  "codes; set them up first"),
                                   {QStringLiteral("missing_mandatory_mfa")});
            const qint64 user_id = row->value(QStringLiteral("id")).toLongLong();
            if (mfa) {
                // A missing code is not counted as a failure, so a client may first send the
                // password alone and ask for the code when it gets otp_missing.
                if (!otp || otp->trimmed().isEmpty())
                    throw unauthorized(QStringLiteral("A one-time code is required"),
                                       {QStringLiteral("otp_missing")});
                const std::optional<qint64> step =
                    RegionCrypto::totp_step(row->value(QStringLiteral("totp_secret")).toString(),
                                            otp->trimmed(), now_sec());
                // A code counts once: one seen on the way (or already used) opens nothing again.
                const auto used = store_->query_one(
                    QStringLiteral("SELECT last_step FROM otp_used WHERE user_id = ?"), {user_id});
                // Steps may only go forward. With last_step 100, a code of step 100 or 99 is
                // refused even if it is otherwise valid, and one of step 101 passes. An account
                // with no row yet accepts its first valid code.
                if (!step ||
                    (used && used->value(QStringLiteral("last_step")).toLongLong() >= *step)) {
                    attempts_->failed(email, peer, now_sec());
                    throw unauthorized(QStringLiteral("The one-time code is not correct"),
                                       {QStringLiteral("otp_incorrect")});
                }
                // Recorded before any token is issued, so the code is already spent when the
                // answer goes out.
                store_->exec(QStringLiteral("INSERT OR REPLACE INTO otp_used (user_id, "
                                            "last_step) VALUES (?, ?)"),
                             {user_id, *step});
            }
            // Failures are cleared only once every check has passed. Clearing them after the
            // password alone would let someone who knows it guess codes without ever reaching the
            // limit.
            attempts_->succeeded(email);
            // Skipped if another login has replaced the hash already; the condition in the UPDATE
            // holds the same rule in the database. The first new hash stays, and so does the note
            // that leads to it.
            if (!check->rehash.isEmpty() &&
                row->value(QStringLiteral("password_hash")).toString() == stored) {
                store_->exec(QStringLiteral("UPDATE users SET password_hash = ? WHERE id = ? AND "
                                            "password_hash = ?"),
                             {check->rehash, user_id, stored});
                // Lets checks that began with the old hash and are still under way pass
                // still_stored.
                rehashed_.insert(stored, check->rehash);
            }
            const RegionUser user{user_id, row->value(QStringLiteral("email")).toString(),
                                  row->value(QStringLiteral("username")).toString()};
            // Clears out expired rows of all accounts, not just this one. Spent rows that have not
            // expired must stay, because refresh() needs them to notice a token used twice.
            store_->exec(QStringLiteral("DELETE FROM refresh_tokens WHERE expires_at <= ?"),
                         {now_sec()});
            return RegionReply::json(issue_tokens(user));
        });
}

RegionReply RegionServer::refresh(const RegionCall& call) {
    const QJsonObject body = call.request.json_object();
    const QString refresh = RegionJson::text(body, QStringLiteral("refresh_token"), 512);
    const QString hash = RegionCrypto::sha256_hex(refresh);
    // The query does not ask for used = 0, so that a spent token can be told apart from an unknown
    // one below.
    const auto row = store_->query_one(
        QStringLiteral("SELECT * FROM refresh_tokens WHERE token_hash = ? AND expires_at > ?"),
        {hash, now_sec()});
    if (!row)
        throw unauthorized(QStringLiteral("The stored login is no longer valid"));
    const QString family = row->value(QStringLiteral("family")).toString();
    // Suppose token A was exchanged for B and A comes in again. It cannot be known which of the
    // two holders is the rightful one, so the whole family goes, and B stops working too.
    if (row->value(QStringLiteral("used")).toInt() != 0) {
        // A spent token back again: someone holds a copy. The whole login ends.
        end_login(family);
        throw unauthorized(
            QStringLiteral("The stored login was used twice and has been ended; please log in "
                           "again"));
    }
    const auto user = user_by_id(row->value(QStringLiteral("user_id")).toLongLong());
    if (!user)
        throw unauthorized();
    // Single use, and the login keeps the end it was given.
    store_->transaction();
    // Spending the old token and storing the new one must succeed together. If only the first took
    // effect, the caller would be left with a spent token, and trying it again would end the
    // login.
    try {
        store_->exec(QStringLiteral("UPDATE refresh_tokens SET used = 1 WHERE token_hash = ?"),
                     {hash});
        // The family and the old expiry are passed on, which marks this as a continued login and
        // not a new one.
        const QJsonObject answer =
            issue_tokens(*user, family, row->value(QStringLiteral("expires_at")).toLongLong());
        store_->commit();
        return RegionReply::json(answer);
    } catch (...) {
        store_->rollback();
        throw;
    }
}

RegionReply RegionServer::change_password(const RegionCall& call) {
    const RegionRequest& r = call.request;
    const QJsonObject body = r.json_object();
    const RegionUser user = call.user;
    const QString old_password = RegionJson::text(body, QStringLiteral("old_password"), 1024);
    const QString new_password = RegionJson::text(body, QStringLiteral("new_password"), 1024);
    // Guesses at the old password count against the same limit as logins, even though the caller
    // is already signed in.
    if (auto refused = attempts_refusal(user.email, r.peer))
        return *refused;
    const auto row = store_->query_one(
        QStringLiteral("SELECT password_hash FROM users WHERE id = ?"), {user.id});
    // For an account that is gone this is empty; the second step then finds no row and refuses.
    const QString stored = row ? row->value(QStringLiteral("password_hash")).toString() : QString();
    const RegionCrypto::PasswordCost cost = store_->settings().password_cost;
    // Also carries the verdict: it stays empty unless the old password was correct.
    auto new_hash = std::make_shared<QString>();
    const QString peer = r.peer;
    return RegionReply::after(
        [old_password, new_password, stored, cost, new_hash] {
            if (RegionCrypto::verify_password(old_password, stored))
                *new_hash = RegionCrypto::hash_password(new_password, cost);
        },
        [this, user, stored, new_hash, peer] {
            if (auto refused = attempts_refusal(user.email, peer))
                return *refused;
            const auto now_row = store_->query_one(
                QStringLiteral("SELECT password_hash FROM users WHERE id = ?"), {user.id});
            // still_stored also refuses when another request has changed the password in the
            // meantime, so two changes begun from the same old password cannot both go through.
            if (new_hash->isEmpty() || !now_row ||
                !still_stored(now_row->value(QStringLiteral("password_hash")).toString(), stored)) {
                attempts_->failed(user.email, peer, now_sec());
                throw RegionError(400, QStringLiteral("wrong_password"),
                                  QStringLiteral("The current password is not correct"),
                                  {QStringLiteral("wrong_password")});
            }
            attempts_->succeeded(user.email);
            // Every login the old password gave ends with it, access tokens included; the
            // caller stays signed in with a new pair.
            store_->transaction();
            try {
                // The new hash is deliberately not noted in rehashed_: it belongs to another
                // password, and a login still being checked against the old one must fail.
                store_->exec(QStringLiteral("UPDATE users SET password_hash = ? WHERE id = ?"),
                             {*new_hash, user.id});
                revoke_logins(user.id);
                // Must come after revoke_logins, which would otherwise delete the new refresh
                // token and outdate the access token. With generation 3 before, the revocation
                // makes it 4 and the new token is signed with 4. No family is given, so this
                // counts as a new login with a full lifetime.
                const QJsonObject answer = issue_tokens(user);
                store_->commit();
                return RegionReply::json(answer);
            } catch (...) {
                store_->rollback();
                throw;
            }
        });
}

RegionReply RegionServer::reset_password(const RegionCall& call) {
    const RegionRequest& r = call.request;
    const QJsonObject body = r.json_object();
    const QString email = RegionJson::text(body, QStringLiteral("email"), 320).trimmed();
    const std::optional<QString> code = RegionJson::opt_text(body, QStringLiteral("temp_code"), 64);
    const std::optional<QString> new_password =
        RegionJson::opt_text(body, QStringLiteral("new_password"), 1024);
    const auto user_row =
        store_->query_one(QStringLiteral("SELECT id FROM users WHERE email = ?"), {email});
    // The same route serves both halves of a reset: with neither field it asks for a code, with
    // both it sets the password, and with just one it is refused further down.
    if (!code && !new_password) {
        // The same answer whether the address is known or not.
        if (user_row) {
            // The number lies between 0 and 99999999 and is padded to eight digits, so 42 becomes
            // "00000042".
            const QString temp = QStringLiteral("%1").arg(
                QRandomGenerator::system()->bounded(100000000), 8, 10, QLatin1Char('0'));
            // The e-mail is hashed along with the code, so the same digits give a different hash
            // for another account. The 1800 seconds are the 30 minutes the message speaks of.
            store_->exec(QStringLiteral("INSERT INTO reset_codes (code_hash, user_id, "
                                        "expires_at) VALUES (?, ?, ?)"),
                         {RegionCrypto::sha256_hex(email.toLower() + QLatin1Char(':') + temp),
                          user_row->value(QStringLiteral("id")), now_sec() + 1800});
            const QString mail =
                QStringLiteral("To: %1\nSubject: Your Quorvan AI password reset code\n\n"
                               "Your code is %2. It is valid for 30 minutes.\n\n")
                    .arg(email, temp);
            QFile log(store_->data_dir() + QStringLiteral("/mail.log"));
            if (log.open(QIODevice::WriteOnly | QIODevice::Append))
                log.write(mail.toUtf8());
            std::fputs(mail.toUtf8().constData(), stderr);
            std::fflush(stderr);
        }
        return RegionReply::json(QJsonObject{});
    }
    if (!code || !new_password || new_password->isEmpty())
        throw RegionJson::bad(QStringLiteral("A reset needs both the code and the new password"));
    // A code opens the account as a password does: guesses count against the same limit.
    if (auto refused = attempts_refusal(email, r.peer))
        return *refused;
    // Must be put together exactly as when the code was stored: lower-case e-mail, colon, code.
    // Only the spaces around the typed code are dropped.
    const QString code_hash =
        RegionCrypto::sha256_hex(email.toLower() + QLatin1Char(':') + code->trimmed());
    // Whether the code still opens the account; asked again once the new hash is made. Both
    // askings run here, one after another, so a wrong code is counted before the next.
    const auto code_user = [this, code_hash, email, peer = r.peer]() -> QVariant {
        const auto user =
            store_->query_one(QStringLiteral("SELECT id FROM users WHERE email = ?"), {email});
        const auto row = store_->query_one(
            QStringLiteral(
                "SELECT user_id FROM reset_codes WHERE code_hash = ? AND expires_at > ?"),
            {code_hash, now_sec()});
        if (!user || !row ||
            row->value(QStringLiteral("user_id")) != user->value(QStringLiteral("id"))) {
            attempts_->failed(email, peer, now_sec());
            throw RegionError(400, QStringLiteral("reset_code_incorrect"),
                              QStringLiteral("The reset code is not correct or has expired"),
                              {QStringLiteral("reset_code_incorrect")});
        }
        return user->value(QStringLiteral("id"));
    };
    // The id is not needed yet. This first asking is there to turn a wrong code away before a
    // password hash is made for it.
    code_user();
    const RegionCrypto::PasswordCost cost = store_->settings().password_cost;
    auto password_hash = std::make_shared<QString>();
    const QString password = *new_password;
    return RegionReply::after(
        [password, cost, password_hash] {
            *password_hash = RegionCrypto::hash_password(password, cost);
        },
        [this, code_user, password_hash, email] {
            // The code may have expired during the hashing, or another reset may have used it up.
            // Of two resets sent together with one code, the second fails here because the first
            // deleted the row.
            const QVariant uid = code_user();
            attempts_->succeeded(email);
            // A reset ends every login of the account: whoever held one may be why it was
            // reset.
            store_->transaction();
            try {
                store_->exec(QStringLiteral("UPDATE users SET password_hash = ? WHERE id = ?"),
                             {*password_hash, uid});
                // Every code of the account goes, so this one works once and others still
                // outstanding end with it.
                store_->exec(QStringLiteral("DELETE FROM reset_codes WHERE user_id = ?"), {uid});
                // No tokens are given in return: the user logs in with the new password, and with
                // a one-time code if the account has them, since a reset does not touch that
                // setting.
                revoke_logins(uid.toLongLong());
                store_->commit();
            } catch (...) {
                store_->rollback();
                throw;
            }
            return RegionReply::json(QJsonObject{});
        });
}

// ---------------------------------------------------------------------------------------------
// The one-time code page

namespace {

// The title is escaped here but the content goes in as it stands, so callers must escape whatever
// they put into it.
RegionReply console_page(const QString& title, const QString& content, int status = 200) {
    return RegionReply::html(QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                                            "<title>%1</title></head><body><h1>%1</h1>%2</body>"
                                            "</html>")
                                 .arg(html_escape(title), content),
                             status);
}

// The %1 takes a line of text above the field, which is not escaped; the callers pass fixed
// sentences. Without an action the form posts back to the page's own address.
const QString kPasswordForm =
    QStringLiteral("<p>%1</p><form method=\"post\"><p><label>Password <input type=\"password\" "
                   "name=\"password\"></label></p><button>Show the secret</button></form>");

} // namespace

RegionReply RegionServer::mfa_enrol_page(const RegionCall& call) {
    const RegionRequest& r = call.request;
    const RegionUser user = call.user;
    const QString title = QStringLiteral("One-time codes");
    // An account that cannot be found counts as shown, so no secret is given out when in doubt. It
    // is asked on arrival and again after the password check.
    const auto shown = [this, id = user.id] {
        const auto row =
            store_->query_one(QStringLiteral("SELECT totp_shown FROM users WHERE id = ?"), {id});
        return !row || row->value(QStringLiteral("totp_shown")).toInt() != 0;
    };
    // Built up front because both askings answer with it, the second from within the later step.
    const RegionReply already = console_page(
        title, QStringLiteral("<p>The secret of this account's one-time codes has been shown "
                              "once already; the region's administrator can give a new one.</p>"));
    if (shown())
        return already;
    if (r.method == "GET")
        return console_page(title, kPasswordForm.arg(QStringLiteral(
                                       "Give your password again to see the secret, once.")));
    if (r.method != "POST")
        throw not_found();
    if (r.body.size() > MAX_JSON_BODY)
        throw RegionError(400, QStringLiteral("body_too_large"),
                          QStringLiteral("The request body is too large"));
    // Forms send a space as "+" and a real plus as "%2B", and QUrlQuery leaves "+" alone. The
    // replacement must come before decoding: "a+b%2Bc" becomes "a b%2Bc" and then "a b+c".
    const QUrlQuery form(QString::fromUtf8(r.body).replace(QLatin1Char('+'), QLatin1Char(' ')));
    const QString password = form.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
    // attempts_refusal answers in JSON, but a browser is waiting here, so its message is taken out
    // and put on a page with the same 429 status.
    const auto refusal_page = [title](const RegionReply& refused) {
        return console_page(title,
                            QStringLiteral("<p>%1</p>")
                                .arg(html_escape(QJsonDocument::fromJson(refused.body)
                                                     .object()
                                                     .value(QStringLiteral("message"))
                                                     .toString())),
                            429);
    };
    if (auto refused = attempts_refusal(user.email, r.peer))
        return refusal_page(*refused);
    const auto row = store_->query_one(
        QStringLiteral("SELECT password_hash FROM users WHERE id = ?"), {user.id});
    const QString stored = row ? row->value(QStringLiteral("password_hash")).toString() : QString();
    auto matches = std::make_shared<bool>(false);
    const QString peer = r.peer;
    // Split like login(): the slow check works on copies, and the store is only touched in the
    // step after it.
    return RegionReply::after(
        [password, stored, matches] { *matches = RegionCrypto::verify_password(password, stored); },
        [this, user, stored, matches, peer, title, shown, already, refusal_page] {
            if (auto refused = attempts_refusal(user.email, peer))
                return refusal_page(*refused);
            // The secret is read together with the hash, so both come from the same state of the
            // account.
            const auto now_row = store_->query_one(
                QStringLiteral("SELECT password_hash, totp_secret FROM users WHERE id = ?"),
                {user.id});
            if (!*matches || !now_row ||
                !still_stored(now_row->value(QStringLiteral("password_hash")).toString(), stored)) {
                attempts_->failed(user.email, peer, now_sec());
                return console_page(
                    title, kPasswordForm.arg(QStringLiteral("The password is not correct.")), 401);
            }
            attempts_->succeeded(user.email);
            // Another request may have shown the secret while this password was being checked. Of
            // two sent together, the first sets totp_shown and the second gets the notice.
            if (shown())
                return already;
            // Set before the page is built, so the secret counts as shown even if the answer never
            // reaches the browser.
            store_->exec(QStringLiteral("UPDATE users SET totp_shown = 1 WHERE id = ?"), {user.id});
            const QString secret = now_row->value(QStringLiteral("totp_secret")).toString();
            // arg() takes "%20" for a place marker too, but the two values go to the lowest
            // numbers, %1 and %2, so it stays as text; a third value would replace it. Both must
            // be given in one call: the encoded e-mail contains "%40", which a second arg() would
            // read as another marker.
            const QString link =
                QStringLiteral("otpauth://totp/Quorvan%20AI:%1?secret=%2&issuer=Quorvan%20AI")
                    .arg(QString::fromLatin1(QUrl::toPercentEncoding(user.email)), secret);
            // The link is escaped for the attribute and for the text alike, which turns its "&"
            // into "&amp;"; the browser turns it back.
            return console_page(
                title, QStringLiteral("<p>Secret: <code>%1</code></p><p><a href=\"%2\">%2</a></p>"
                                      "<p>It is shown this once.</p>")
                           .arg(html_escape(secret), html_escape(link)));
        });
}

} // namespace quorvancore
