// Sign-in page: a code picture that renews on click and after each failed attempt.
"use strict";
(() => {
  // A page whose session ended lands here inside the main frame; sign in in the whole window.
  if (window.top !== window) window.top.location.href = location.href;

  const form = document.getElementById("login-form");
  const picture = document.getElementById("vcode-image");

  async function renewCode() {
    form.vcode.value = "";
    const image = await Q.run(() => Q.post("/user/vcode"));
    // A data: address; the line breaks inside its Base64 are skipped by the browser.
    if (typeof image === "string" && image.startsWith("data:image/")) picture.src = image;
  }

  picture.addEventListener("click", renewCode);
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

  renewCode();
})();
