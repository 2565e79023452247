// Sign-in page: a code picture that renews on click and after each failed attempt.
"use strict";
(() => {
  // A page whose session ended lands here inside the main frame; sign in in the whole window.
  if (window.top !== window) window.top.location.href = location.href;

  const form = document.getElementById("login-form");
  const renewCode = Q.codePicture(form, document.getElementById("vcode-image"));

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (!Q.checkRequired(form)) return;
    const signedIn = await Q.run(() => Q.command("/user/Login", Q.formValues(form)));
    if (signedIn) {
      location.href = Q.url("/main/index");
    } else {
      form.pwd.value = "";
      await renewCode();
      form.vcode.focus();
    }
  });
})();
