// A password-style input with a show/hide toggle inside it.
import { Eye, EyeOff } from "lucide-react";
import { useState } from "react";

export interface SecretInputProps {
  value: string;
  onChange: (text: string) => void;
  placeholder?: string;
  autoComplete?: string;
  minLength?: number;
  revealLabel?: string;
  hideLabel?: string;
  id?: string;
}

export function SecretInput({
  value,
  onChange,
  placeholder,
  autoComplete,
  minLength,
  revealLabel = "显示密码",
  hideLabel = "隐藏密码",
  id,
}: SecretInputProps) {
  const [shown, setShown] = useState(false);
  const label = shown ? hideLabel : revealLabel;
  return (
    <div className="secret-input">
      <input
        id={id}
        type={shown ? "text" : "password"}
        value={value}
        placeholder={placeholder}
        autoComplete={autoComplete}
        minLength={minLength}
        spellCheck={false}
        onChange={(event) => onChange(event.target.value)}
      />
      <button
        type="button"
        className="secret-input-toggle"
        aria-label={label}
        title={label}
        aria-pressed={shown}
        onClick={() => setShown((v) => !v)}
      >
        {shown ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
      </button>
    </div>
  );
}
